// What tests that touch the real file system share: a scratch directory of
// their own and a way to run the tools nobody here wrote (mkfs.fat, mtools,
// fsck.fat, losetup) and read what they said.
#pragma once

#include <filesystem>
#include <string>

namespace vask::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string operator/(const std::string& name) const { return file(name); }

private:
    std::filesystem::path path_;
};

// Runs command through the shell, with mtools' geometry check off. Its exit
// status as std::system gives it (0 for success); its standard output and
// error go to output when given.
int run_command(const std::string& command, std::string* output = nullptr);

// The same for a command that must succeed: its output, or std::runtime_error
// with the command and what it said.
std::string shell(const std::string& command);

}  // namespace vask::test
