// Benchmark of the image-file dialog (not a test): how long Enter on a
// directory of 5,000 or 50,000 files takes until the dialog has drawn the new
// lists and polls for the next key, on the Linux layer over a real host
// directory.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVASK_BENCH=ON
//   ninja -C build-bench file_dialog_bench
//   build-bench/file_dialog_bench [runs] [work directory]   (default 20 runs, $TMPDIR or /tmp)
//
// Four directories are timed: 5,000 and 50,000 files with 8.3 names, and as
// many long names that DOS sees by their aliases. Each run opens the Target > File
// dialog in the drive's root, types the directory's name and Enter, and
// closes with Esc; the time is taken from the moment the dialog reads Enter
// to its next key poll (resolving the name, changing directory, both
// directory searches, sorting into the store, drawing the three lists). The
// store holds 3,072 entries less the drives, so each list stops at its limit.
// Sending the drawn screen to a terminal is not part of the figure. The
// runs of one directory share one program, as a user's openings of the
// dialog do: the first reads the directory (its figure is shown apart), the
// others find it kept.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "dialogs/file_dialog.h"
#include "host/linux_services.h"
#include "state/program.h"
#include "ui/screen.h"
#include "volume/drive_table.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The Linux layer with its keyboard replaced by a script and a stopwatch
// between the Enter key and the next key poll. The script's keys come after
// the dialog's first (empty) poll, so its flush at opening does not eat them.
class TimedKeys : public vask::host::LinuxServices {
public:
    using LinuxServices::LinuxServices;
    std::deque<uint8_t> keys;
    std::vector<double> enter_to_poll_ms;
    bool typed_ahead = false;  // cleared before each opening

    bool key_available() override {
        if (!typed_ahead) {
            typed_ahead = true;
            return false;
        }
        if (timing_) {
            enter_to_poll_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - enter_read_).count());
            timing_ = false;
        }
        return !keys.empty();
    }
    uint8_t read_key() override {
        const uint8_t key = keys.front();
        keys.pop_front();
        if (key == '\r') {
            timing_ = true;
            enter_read_ = Clock::now();
        }
        return key;
    }
    bool mouse_reset() override { return false; }
    void console_write(std::string_view) override {}  // a beep would mean a failed run: counted below

private:
    bool timing_ = false;
    Clock::time_point enter_read_;
};

void make_files(const fs::path& directory, const char* name_format, int count) {
    fs::create_directories(directory);
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, name_format, i);
        std::ofstream(directory / name) << "x";
    }
}

struct Figures {
    double first = 0;
    double best = 0;
    double median = 0;
    double worst = 0;
    unsigned listed = 0;
};

Figures time_directory(const fs::path& root, const std::string& typed, int runs) {
    vask::host::DriveMap map;
    map.drives[2] = vask::host::MappedDrive{root.string(), vask::host::DriveKind::directory};
    map.current_drive = 2;
    TimedKeys services(map);
    vask::Program program(services);
    program.options.sound = false;
    program.startup_dir = "C:\\";
    program.drive_count = vask::query_drive_count(program);
    vask::survey_drives(program);
    vask::setup_screen(program);
    program.screen.screen_active = true;
    program.menu.current_top = vask::ITEM_TARGET;
    program.menu.current_sub = vask::ITEM_TARGET_FILE;

    unsigned listed = 0;
    for (int run = 0; run < runs; ++run) {
        program.browser.browser_dir = "C:\\";
        for (char c : typed + "\r\x1b") services.keys.push_back(static_cast<uint8_t>(c));
        services.typed_ahead = false;
        vask::select_image_file(program);
        if (!services.keys.empty()) throw std::runtime_error("the dialog closed before its keys were read");
        listed = program.browser.lists[vask::LIST_FILES].count;
    }
    std::vector<double> times = services.enter_to_poll_ms;
    if (times.size() != static_cast<std::size_t>(runs)) throw std::runtime_error("a run did not reach its Enter");
    const double first = times.front();
    std::sort(times.begin(), times.end());
    return {first, times.front(), times[times.size() / 2], times.back(), listed};
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    const fs::path root = base / ("vask-dialog-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
    struct Variant {
        const char* what;
        const char* directory;
        const char* name_format;
        const char* typed;
        int count;
    };
    const Variant variants[] = {
        {"5,000 files, 8.3 names", "short", "F%04d.IMG", "short", 5000},
        {"5,000 files, long names (aliases)", "long", "Long backup image %04d.img", "long", 5000},
        {"50,000 files, 8.3 names", "short50k", "F%05d.IMG", "short50k", 50000},
        {"50,000 files, long names (aliases)", "long50k", "Long backup image %05d.img", "long50k", 50000},
    };
    int status = 0;
    try {
        for (const Variant& v : variants) make_files(root / v.directory, v.name_format, v.count);
        std::printf("file dialog: Enter on a directory -> lists drawn (%d runs each)\n", runs);
        for (const Variant& v : variants) {
            const Figures f = time_directory(root, v.typed, runs);
            std::printf("  %-36s first %7.2f ms  best %7.2f ms  median %7.2f ms  worst %7.2f ms  (%u files listed)\n",
                        v.what, f.first, f.best, f.median, f.worst, f.listed);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "file_dialog_bench: %s\n", error.what());
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return status;
}
