#include <gtest/gtest.h>
#include "container/names.h"
TEST(Names, DeviceNameIsRefused) { EXPECT_NE(unsafe_name_reason("con.txt"), nullptr); }
