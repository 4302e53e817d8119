// The floors of the code, as the includes show them: the format of the
// installer file (src/container) knows nothing of what a package may hold,
// of DOS or of the installer's flow; what a package may hold (src/package)
// knows nothing of the installer's flow, and neither do the tools.
#include <gtest/gtest.h>
#include <dirent.h>

#include <string>
#include <vector>

#include "test_text.h"
#include "world.h"

namespace {

// The files of `dir` (below the source tree) with every line that includes
// a header of one of `floors`, as "FILE: LINE".
std::vector<std::string> includes_of(const std::string& dir, const std::vector<std::string>& floors)
{
    std::vector<std::string> found;
    const std::string path = std::string(HLV_SOURCE_DIR) + "/" + dir;
    DIR* d = opendir(path.c_str());
    EXPECT_NE(d, nullptr) << path;
    if (!d)
        return found;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name[0] == '.' || e->d_type == DT_DIR)
            continue;
        const std::string text = read_file(path + "/" + name);
        for (size_t at = text.find("#include \""); at != std::string::npos;
             at = text.find("#include \"", at + 1)) {
            const std::string line = text.substr(at, text.find('\n', at) - at);
            for (const std::string& floor : floors)
                if (contains(line, "\"" + floor + "/"))
                    found.push_back(dir + "/" + name + ": " + line);
        }
    }
    closedir(d);
    return found;
}

TEST(Layers, EachFloorIncludesOnlyWhatLiesBelowIt)
{
    struct Case {
        const char* dir;
        std::vector<std::string> above; // floors it may not include
    };
    const Case cases[] = {
        {"src/container", {"package", "dos", "app", "screens"}},
        {"src/package", {"app", "screens"}},
        {"src/os", {"container", "package", "dos", "app", "screens"}},
        {"tools", {"app", "screens"}},
        {"tools/unpack", {"app", "screens"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(includes_of(c.dir, c.above), std::vector<std::string>{}) << c.dir;
}

} // namespace
