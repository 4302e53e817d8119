// The fixture of the tests that run the program's drive-map code inside the
// test process: each test gets a throwaway world whose drive map is empty
// until the test maps drives, with WINEPREFIX pointing at it.
//
// Such tests change the working directory and environment variables of
// the test process: SetUp saves the working directory and the variables
// named by saved_variables(), TearDown puts them back, reloads the drive
// map and removes the world.
#ifndef HLV_TESTS_DRIVE_MAP_TEST_H
#define HLV_TESTS_DRIVE_MAP_TEST_H

#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dos/dosfs.h"
#include "world.h"

class DriveMapTest : public ::testing::Test {
protected:
    World w;
    std::string base; // the world's root, fully resolved
    ProcessState saved;

    // The variables a test may change; a fixture that sets more names them.
    virtual std::vector<std::string> saved_variables()
    {
        return {"WINEPREFIX", "HOME", "XDG_CONFIG_HOME"};
    }

    void SetUp() override
    {
        saved = process_state_save(saved_variables());
        ASSERT_FALSE(saved.cwd.empty());
        make_world();
    }

    void TearDown() override
    {
        EXPECT_TRUE(process_state_restore(saved));
        drive_map_load();
        world_remove(w);
    }

    // A new empty world in place of the one before (left first, when there
    // is one), with WINEPREFIX pointing at it, and HOME too, so that no
    // DOSBox settings of the user's own reach the test.
    void make_world()
    {
        if (!base.empty()) {
            ASSERT_EQ(chdir(saved.cwd.c_str()), 0);
            world_remove(w);
        }
        w = world_create();
        char real[PATH_MAX];
        ASSERT_NE(realpath(w.root.c_str(), real), nullptr);
        base = real;
        setenv("WINEPREFIX", w.prefix.c_str(), 1);
        setenv("HOME", w.root.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
    }

    std::string host(const std::string& rel) { return rel.empty() ? base : base + "/" + rel; }

    // Makes `rel` below the world the working directory and loads the map.
    void enter(const std::string& rel)
    {
        ASSERT_EQ(chdir(host(rel).c_str()), 0) << rel;
        drive_map_load();
    }
};

#endif
