// Scratch file names for tests. CTest runs every test case as its own process,
// several at once, so each case gets names of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace velmora {

// What every scratch name of the running test case starts with; the slashes
// of a parameterised case's name become dashes, so that it names a file.
inline std::string scratchPrefix()
{
    const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string prefix = std::string(test->test_suite_name()) + "." + test->name() + "_";
    for (char &c : prefix) {
        if (c == '/') c = '-';
    }
    return prefix;
}

inline std::string scratchPath(const std::string &name)
{
    return ::testing::TempDir() + scratchPrefix() + name;
}

// Removes the scratch files the running test case made.
inline void removeScratchFiles()
{
    std::error_code error;
    const std::string prefix = scratchPrefix();
    for (const auto &entry : std::filesystem::directory_iterator(::testing::TempDir(), error)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            std::filesystem::remove(entry.path(), error);
        }
    }
}

}  // namespace velmora
