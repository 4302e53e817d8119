// hlvunpack's --plan, --verify and --remove against a simulator's
// directory: two packages that share a file name through install, edit
// and removal, the three answers of --plan, the simulator's DOS path
// through both kinds of drive map, a damaged installer refused by each
// verb, a link under a placed name, and the scripted install of the
// installer's manual page run as it is written there.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "container/container.h"
#include "fixtures.h"
#include "world.h"

namespace {

// The line of `out` that begins with `word`, blanks, then `name`; "" when
// there is none.
std::string line_of(const std::string& out, const std::string& word, const std::string& name)
{
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end == std::string::npos ? end : end - at);
        if (line.rfind(word + " ", 0) == 0) {
            size_t start = line.find_first_not_of(' ', word.size());
            if (start != std::string::npos && line.compare(start, name.size() + 1, name + " ") == 0)
                return line;
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return "";
}

// hlvunpack with `args` in the site's current directory and world.
RunResult unpack(const SimSite& site, std::vector<std::string> args,
                 const std::vector<std::string>& env = {})
{
    args.insert(args.begin(), built("hlvunpack"));
    return run_program(args, site.cwd, &site.world, "", env);
}

// Installs the package of bytes `file` with the default answers.
void install(const SimSite& site, const std::string& file)
{
    write_file(site.cwd + "/" + INSTALLER_FILE, file);
    RunResult r = site_run(site, {}, DEFAULT_ANSWERS);
    ASSERT_EQ(r.status, 0) << r.err;
}

// An installer file from hlvpack (with its check record) of `files`, in
// their order, packed in a directory of its own below the world's root.
std::string packed(const SimSite& site, const std::vector<std::pair<std::string, std::string>>& files)
{
    std::string dir = site.world.root + "/pack";
    make_dirs(dir);
    // A program's first bytes stand in for the stub: the installer that the
    // tests run reads the file beside it, whatever program it begins with.
    write_file(dir + "/stub", std::string("\x7F" "ELF\x02\x01\x01", 7) + std::string(300, '\0'));
    std::vector<std::string> argv = {built("hlvpack"), "-o", dir + "/out.exe", "--stub",
                                     dir + "/stub"};
    for (const auto& [name, content] : files) {
        write_file(dir + "/" + name, content);
        argv.push_back(dir + "/" + name);
    }
    RunResult r = run_program(argv, dir, nullptr);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string bytes = read_file(dir + "/out.exe");
    for (const auto& [name, content] : files)
        unlink((dir + "/" + name).c_str());
    unlink((dir + "/out.exe").c_str());
    return bytes;
}

} // namespace

// Two packages share SHARED.SC1: the second one's install replaces it, an
// edit changes another, and removing the first package leaves both and
// the second package whole.
TEST(Placement, TwoPackagesSharingANameThroughInstallVerifyEditAndRemove)
{
    SimSite site = sim_site_create();
    // The first package is a DOS-style file, the second one from hlvpack.
    const std::string first = installer_file({literal_entry("HLVFORM.DAT", "order form\r\n"),
                                              literal_entry("OSTREL.SC1", varied_bytes(3000, 1)),
                                              literal_entry("SHARED.SC1", varied_bytes(900, 2)),
                                              literal_entry("OSTREL3.STN", varied_bytes(400, 3))});
    const std::string second =
        packed(site, {{"SHARED.SC1", varied_bytes(900, 4)}, {"HOLM.STN", varied_bytes(500, 5)}});
    write_file(site.world.root + "/FIRST.EXE", first);
    write_file(site.world.root + "/SECOND.EXE", second);
    const std::string one = site.world.root + "/FIRST.EXE", two = site.world.root + "/SECOND.EXE";

    RunResult r = unpack(site, {"--plan", one});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* name : {"OSTREL.SC1", "SHARED.SC1", "OSTREL3.STN", "HLVFORM.DAT"})
        EXPECT_NE(line_of(r.out, "new", name), "") << name << "\n" << r.out;
    EXPECT_NE(r.out.find("4 entries: 4 new, 0 the same, 0 replaced, 0 not placed or failed; 1 "
                         "stay in the current directory."),
              std::string::npos)
        << r.out;

    install(site, first);
    r = unpack(site, {"--verify", one});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("3 placed entries: 3 OK, 0 changed, 0 missing."), std::string::npos)
        << r.out;
    EXPECT_EQ(line_of(r.out, "OK", "HLVFORM.DAT"), "") << "only placed entries are verified";

    install(site, second);
    write_file(site.scenery + "/OSTREL.SC1", "my own edit");
    r = unpack(site, {"--verify", one});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(line_of(r.out, "changed", "OSTREL.SC1"), "") << r.out;
    EXPECT_NE(line_of(r.out, "changed", "SHARED.SC1"), "") << r.out;
    EXPECT_NE(line_of(r.out, "OK", "OSTREL3.STN"), "") << r.out;
    EXPECT_NE(r.out.find("3 placed entries: 1 OK, 2 changed, 0 missing."), std::string::npos)
        << r.out;

    r = unpack(site, {"--remove", one});
    EXPECT_EQ(r.status, 1) << "a changed file was kept";
    EXPECT_NE(line_of(r.out, "kept", "OSTREL.SC1"), "") << r.out;
    EXPECT_NE(line_of(r.out, "kept", "SHARED.SC1"), "") << r.out;
    EXPECT_NE(line_of(r.out, "removed", "OSTREL3.STN"), "") << r.out;
    EXPECT_EQ(read_file(site.scenery + "/OSTREL.SC1"), "my own edit");
    EXPECT_EQ(read_file(site.scenery + "/SHARED.SC1"), varied_bytes(900, 4));
    EXPECT_FALSE(file_exists(site.situatio + "/OSTREL3.STN"));
    EXPECT_EQ(unpack(site, {"--verify", two}).status, 0) << "the second package is whole";

    r = unpack(site, {"--verify", one});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(line_of(r.out, "missing", "OSTREL3.STN"), "") << r.out;
    EXPECT_NE(r.out.find("3 placed entries: 0 OK, 2 changed, 1 missing."), std::string::npos)
        << r.out;

    r = unpack(site, {"--plan", one});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(line_of(r.out, "replaced", "OSTREL.SC1"), "") << r.out;
    EXPECT_NE(line_of(r.out, "replaced", "SHARED.SC1"), "") << r.out;
    EXPECT_NE(line_of(r.out, "new", "OSTREL3.STN"), "") << r.out;

    // What is left of the first package goes once it is the package's again.
    write_file(site.scenery + "/OSTREL.SC1", varied_bytes(3000, 1));
    r = unpack(site, {"--remove", "-n", one});
    EXPECT_EQ(r.status, 1) << "SHARED.SC1 would be kept";
    EXPECT_NE(line_of(r.out, "would go", "OSTREL.SC1"), "") << r.out;
    EXPECT_TRUE(file_exists(site.scenery + "/OSTREL.SC1")) << "a dry run deletes nothing";
}

// Each answer of --plan, the name found without regard to case; nothing
// is written.
TEST(Placement, PlanTellsNothingSameOrOtherContent)
{
    SimSite site = sim_site_create();
    struct Case {
        const char* entry;
        const char* on_disk; // under that name in the placement directory, or null
        bool same;           // with the entry's content, else other content
        const char* word;
    };
    const Case cases[] = {
        {"NEW.SC1", nullptr, false, "new"},
        {"SAME.SC1", "same.sc1", true, "same"},
        {"OTHER.STN", "OTHER.STN", false, "replaced"},
    };
    std::vector<FixtureEntry> entries;
    for (const Case& c : cases) {
        std::string content = std::string("content of ") + c.entry;
        entries.push_back(literal_entry(c.entry, content));
        std::string dir = strstr(c.entry, ".SC1") ? site.scenery : site.situatio;
        if (c.on_disk)
            write_file(dir + "/" + c.on_disk, c.same ? content : content + "!");
    }
    write_file(site.world.root + "/P.EXE", installer_file(entries));
    std::string before = snapshot(site.world.root);
    RunResult r = unpack(site, {"--plan", site.world.root + "/P.EXE"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        std::string line = line_of(r.out, c.word, c.entry);
        EXPECT_NE(line, "") << r.out;
        if (c.on_disk) {
            EXPECT_NE(line.find(std::string("/") + c.on_disk), std::string::npos) << line;
        }
    }
    EXPECT_NE(r.out.find("3 entries: 1 new, 1 the same, 1 replaced, 0 not placed or failed; 0 stay"), std::string::npos)
        << r.out;
    EXPECT_EQ(snapshot(site.world.root), before);
}

// The simulator's drive through Wine's map and through DOSBox's mount
// lines: the map is named and the host path is behind the drive's root.
TEST(Placement, TheSimulatorsDosPathThroughBothKindsOfDriveMap)
{
    const std::string file = installer_file(
        {literal_entry("OSTREL.SC1", "scenery"), literal_entry("OSTREL3.STN", "situation")});
    SimSite wine = sim_site_create();
    write_file(wine.world.root + "/P.EXE", file);
    std::string games = world_map_drive(wine.world, 'D', "d");
    make_dirs(games + "/games/FltSim5/Scenery"); // and no situatio directory
    RunResult r = unpack(wine, {"--plan", "--sim", "d:\\GAMES\\fltsim5", wine.world.root + "/P.EXE"});
    EXPECT_EQ(r.status, 1) << "the installer would not place OSTREL3.STN";
    EXPECT_NE(line_of(r.out, "not placed", "OSTREL3.STN")
                  .find("(the directory d:\\GAMES\\fltsim5\\situatio does not exist)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("D: is " + games + ", from the Wine prefix " + wine.world.prefix + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(line_of(r.out, "new", "OSTREL.SC1")
                  .find("d:\\GAMES\\fltsim5\\scenery\\OSTREL.SC1  " + games +
                        "/games/FltSim5/Scenery/OSTREL.SC1"),
              std::string::npos)
        << r.out;

    DosboxSite d = dosbox_site_create();
    write_file(d.site.world.root + "/P.EXE", file);
    r = unpack(d.site, {"--plan", d.site.world.root + "/P.EXE"}, d.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("C: is " + d.site.drive + ", from the DOSBox settings " +
                         d.site.world.root + "/.dosbox/dosbox-0.74-3.conf\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(line_of(r.out, "new", "OSTREL.SC1").find("C:\\FltSim5\\scenery\\OSTREL.SC1  " +
                                                    d.site.scenery + "/OSTREL.SC1"),
              std::string::npos)
        << r.out;

    r = unpack(wine, {"--verify", "--sim", "FltSim5", wine.world.root + "/P.EXE"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--sim FltSim5: give the drive too"), std::string::npos) << r.err;
    r = unpack(wine, {"--verify", "--sim", "Q:\\FltSim5", wine.world.root + "/P.EXE"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("drive Q: is not mapped"), std::string::npos) << r.err;
}

// A damaged installer is refused by each verb before anything is done.
TEST(Placement, ADamagedInstallerIsRefusedByEachVerbWithNothingChanged)
{
    SimSite site = sim_site_create();
    std::string file = packed(site, {{"OSTREL.SC1", varied_bytes(2000, 7)},
                                     {"OSTREL3.STN", varied_bytes(700, 8)}});
    install(site, file);
    // A byte of the last payload changed: its CRC differs from the record.
    std::string damaged = file;
    size_t end = damaged.find("OSTREL3.STN", CONTAINER_OFFSET);
    ASSERT_NE(end, std::string::npos);
    damaged[end + ENTRY_HEADER_SIZE + 40] ^= 0x55;
    write_file(site.world.root + "/BAD.EXE", damaged);
    std::string before = snapshot(site.world.root);
    for (const char* verb : {"--plan", "--verify", "--remove"}) {
        SCOPED_TRACE(verb);
        RunResult r = unpack(site, {verb, site.world.root + "/BAD.EXE"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("OSTREL3.STN"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("nothing was done"), std::string::npos) << r.out;
        EXPECT_EQ(line_of(r.out, "removed", "OSTREL.SC1"), "") << r.out;
        EXPECT_EQ(snapshot(site.world.root), before);
    }
}

// A link under a placed name is never followed or deleted, even when it
// leads to a file of the entry's content.
TEST(Placement, ALinkUnderAPlacedNameIsLeftAlone)
{
    SimSite site = sim_site_create();
    write_file(site.world.root + "/P.EXE",
               installer_file({literal_entry("OSTREL.SC1", "scenery"),
                               literal_entry("OSTREL3.STN", "situation")}));
    write_file(site.world.root + "/mine.sc1", "scenery");
    ASSERT_EQ(symlink((site.world.root + "/mine.sc1").c_str(), (site.scenery + "/ostrel.sc1").c_str()),
              0);
    write_file(site.situatio + "/OSTREL3.STN", "situation");
    RunResult r = unpack(site, {"--remove", site.world.root + "/P.EXE"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(line_of(r.out, "kept", "OSTREL.SC1").find("(a symbolic link)"), std::string::npos)
        << r.out;
    EXPECT_NE(line_of(r.out, "removed", "OSTREL3.STN"), "") << r.out;
    struct stat st;
    ASSERT_EQ(lstat((site.scenery + "/ostrel.sc1").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(site.world.root + "/mine.sc1"), "scenery");
    EXPECT_FALSE(file_exists(site.situatio + "/OSTREL3.STN"));
}

namespace {

// The lines of the first example block (.nf to .fi) of the manual page
// `page` that holds `mark`, as a shell reads them: roff's \e a backslash,
// \- a minus.
std::vector<std::string> man_example(const std::string& page, const std::string& mark)
{
    const std::string text = read_file(std::string(HLV_SOURCE_DIR) + "/doc/" + page);
    size_t at = text.find(mark);
    size_t start = at == std::string::npos ? at : text.rfind("\n.nf\n", at);
    size_t end = start == std::string::npos ? start : text.find("\n.fi\n", start);
    std::vector<std::string> lines;
    if (end == std::string::npos)
        return lines;
    std::string block = text.substr(start + 5, end - start - 5) + "\n";
    for (size_t from = 0, to; (to = block.find('\n', from)) != std::string::npos; from = to + 1) {
        std::string roff = block.substr(from, to - from), line;
        for (size_t i = 0; i < roff.size(); i++) {
            if (roff[i] == '\\' && i + 1 < roff.size() && (roff[i + 1] == 'e' || roff[i + 1] == '-'))
                line += roff[++i] == 'e' ? '\\' : '-';
            else
                line += roff[i];
        }
        lines.push_back(line);
    }
    return lines;
}

} // namespace

// The scripted install of hlvinstl's manual page, run line by line as it
// is written there, with the programs on PATH as installed.
TEST(Placement, TheManualPagesScriptedInstallRunsAsWritten)
{
    const std::vector<std::string> lines = man_example("hlvinstl.1", "| hlvinstl 2> install.log");
    ASSERT_EQ(lines.size(), 4u);
    SimSite site = installer_site(sample_installer());
    std::string d = world_map_drive(site.world, 'D', "d");
    const std::string sim = d + "/games/FltSim5";
    make_dirs(sim + "/scenery");
    make_dirs(sim + "/situatio");
    const std::vector<std::string> path = {"PATH=" + built("") + ":/usr/bin:/bin"};
    auto run = [&](const std::string& line) {
        return run_program({"/bin/sh", "-c", line}, site.cwd, &site.world, "", path);
    };
    const std::string before = snapshot(d);

    RunResult r = run(lines[0]);
    EXPECT_EQ(r.status, 0) << lines[0] << "\n" << r.err;
    EXPECT_NE(line_of(r.out, "new", "OSTREL.SC1").find(sim + "/scenery/OSTREL.SC1"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(snapshot(d), before);

    r = run(lines[1]);
    EXPECT_EQ(r.status, 0) << lines[1] << "\n" << r.err;
    EXPECT_EQ(r.out, "") << "the transcript is on standard error";
    EXPECT_NE(read_file(site.cwd + "/install.log").find("Successful Installation."),
              std::string::npos);
    EXPECT_EQ(read_file(sim + "/scenery/OSTREL.SC1"), sample_scenery());
    EXPECT_EQ(read_file(sim + "/situatio/OSTREL3.STN"), sample_situation());

    r = run(lines[2]);
    EXPECT_EQ(r.status, 0) << lines[2] << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("2 placed entries: 2 OK"), std::string::npos) << r.out;

    r = run(lines[3]);
    EXPECT_EQ(r.status, 0) << lines[3] << "\n" << r.out << r.err;
    EXPECT_FALSE(file_exists(sim + "/scenery/OSTREL.SC1"));
    EXPECT_FALSE(file_exists(sim + "/situatio/OSTREL3.STN"));
    EXPECT_EQ(snapshot(d), before) << "the directories stay";
}
