/*
 * Makes scratch names under the system's temporary directory and runs shell commands, capturing
 * what they print. A name joins a random number to a counter, so names made in one process differ
 * even if the random number repeats.
 */
#include "support/scratch.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace vask::test {

namespace fs = std::filesystem;

namespace {

fs::path unique_name(const std::string& stem) {
    static std::atomic<int> counter{0};
    return fs::temp_directory_path() /
           (stem + std::to_string(std::random_device{}()) + "-" + std::to_string(counter++));
}

}  // namespace

TempDir::TempDir() {
    for (int attempt = 0;; ++attempt) {
        path_ = unique_name("vask-test-");
        // create_directory returns false when the directory already exists, and the loop then
        // tries another name.
        if (fs::create_directory(path_)) break;
        if (attempt > 100) throw std::runtime_error("cannot make a temporary directory");
    }
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

int run_command(const std::string& command, std::string* output) {
    // The parentheses make the redirection cover the whole command, not just the last part of "a;
    // b".
    const std::string prefix = "export mtools_skip_check=1; (" + command + ")";
    if (output == nullptr) return std::system((prefix + " >/dev/null 2>&1").c_str());
    const fs::path capture = unique_name("vask-command-");
    const int status = std::system((prefix + " >" + capture.string() + " 2>&1").c_str());
    std::ifstream in(capture, std::ios::binary);
    output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::error_code ignored;
    fs::remove(capture, ignored);
    return status;
}

std::string shell(const std::string& command) {
    std::string output;
    if (run_command(command, &output) != 0)
        throw std::runtime_error("command failed: " + command + "\n" + output);
    return output;
}

}  // namespace vask::test
