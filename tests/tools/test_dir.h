// A fresh directory per test, so that tests running side by side never share
// output files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace drvfb::tool {

inline std::string TestDirectory() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                      ("drvfb-" + name + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir.string() + "/";
}

}  // namespace drvfb::tool
