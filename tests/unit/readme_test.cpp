// The README's examples run as they are written: its packing example,
// taken from the README itself and run by a shell, makes an installer
// file that lists its files in its own directory.
#include <gtest/gtest.h>

#include <string>

#include "test_text.h"
#include "world.h"

// Only a build with a stub runs the example (hlvpack needs one).
#ifdef HLV_STUB_BUILT
namespace {

// The first fenced code block of the README's section `title`.
std::string readme_block(const std::string& title)
{
    const std::string readme = read_file(std::string(HLV_SOURCE_DIR) + "/README.md");
    size_t section = readme.find("\n## " + title + "\n");
    if (section == std::string::npos)
        return "";
    size_t fence = readme.find("\n```", section);
    size_t start = fence == std::string::npos ? fence : readme.find('\n', fence + 1);
    size_t end = start == std::string::npos ? start : readme.find("\n```", start);
    return end == std::string::npos ? "" : readme.substr(start + 1, end - start);
}

TEST(Readme, ThePackingExampleRunsAsWritten)
{
    const std::string example = readme_block("Making a new installer with hlvpack");
    ASSERT_TRUE(contains(example, "hlvpack -o ")) << example;
    World w = world_create();
    const std::string files = w.root + "/city";
    make_dirs(files);
    write_file(files + "/MYCITY.SC1", "scenery of my city");
    write_file(files + "/MYCITY.STN", "a situation in it");
    write_file(files + "/HLVFORM.DAT", "the order form");
    // hlvpack as installed: on PATH, with its stub beside it.
    RunResult r = run_program({"/bin/sh", "-e", "-c", example}, files, &w, "q\n",
                              {"PATH=" + built("") + ":/usr/bin:/bin"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char* name : {"MYCITY.SC1", "MYCITY.STN", "HLVFORM.DAT"})
        EXPECT_TRUE(contains(r.out, name)) << r.out << r.err;
    EXPECT_TRUE(file_exists(w.root + "/out/HLVinstl.exe"));
    world_remove(w);
}

} // namespace
#endif
