// A test fixture with a directory of its own under /tmp, made before each
// test and removed after it with everything written there.
#ifndef LUMO_SHELL_TESTS_TEMP_DIR_FIXTURE_H
#define LUMO_SHELL_TESTS_TEMP_DIR_FIXTURE_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <string>

class TempDirFixture : public testing::Test
{
protected:
    // prefix names the directory: /tmp/PREFIX-XXXXXX.
    explicit TempDirFixture(const char *prefix) : prefix_(prefix) {}
    void SetUp() override
    {
        std::string pattern = "/tmp/" + prefix_ + "-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        if (dir_.empty()) return;
        std::string command = "rm -rf '" + dir_ + "'";
        if (system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
    }
    // Writes a file of the directory; its path.
    std::string write(const std::string &name, const std::string &text)
    {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::string dir_;

private:
    std::string prefix_;
};

#endif // LUMO_SHELL_TESTS_TEMP_DIR_FIXTURE_H
