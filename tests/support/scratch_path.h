// Scratch file names for tests. CTest runs every test case as its own process,
// several at once, so each case gets names of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace velmora {

inline std::string scratchPath(const std::string &name)
{
    const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + test->test_suite_name() + "." + test->name() + "_" + name;
}

}  // namespace velmora
