// The benchmark's driver: one batch run of a chosen action by the real engine
// on the Linux layer. The program's own command line can only ask for a copy,
// so a compare cannot be timed through it.
//
//   vask_bench [host options] ACTION [/options] SOURCE TARGET
//
// ACTION is `compare` or `copy-compare`; the host options (--drive X=PATH) and
// VASK_DRIVES map the drives as for vask itself, and the DOS options are the
// program's (batch mode is implied). The confirmation of a copy is answered
// from standard input as by vask: pipe `y`. The exit status is the program's.
#include <iostream>
#include <string>
#include <vector>

#include "host/entry.h"
#include "host/linux_services.h"
#include "state/program.h"
#include "startup/start_up.h"

namespace {

constexpr int EXIT_USAGE = 2;

constexpr char USAGE[] = "usage: vask_bench [--drive X=PATH]... compare|copy-compare [/options] SOURCE TARGET\n";

}  // namespace

int main(int argc, char** argv) {
    return vask::host::run_entry_point(argc, argv, "vask_bench", [](const vask::host::HostOptions& options) {
        if (options.show_help || options.show_version || options.dos_args.empty()) {
            std::cerr << USAGE;
            return EXIT_USAGE;
        }
        const std::string& word = options.dos_args.front();
        vask::ActionCode action;
        if (word == "compare") {
            action = vask::ACTION_COMPARE;
        } else if (word == "copy-compare") {
            action = vask::ACTION_COPY_COMPARE;
        } else {
            std::cerr << "vask_bench: unknown action " << word << "\n" << USAGE;
            return EXIT_USAGE;
        }
        // Batch mode first, so that the sides and options that follow are read
        // as the program reads them.
        std::vector<std::string> dos_args{"/i-"};
        dos_args.insert(dos_args.end(), options.dos_args.begin() + 1, options.dos_args.end());

        vask::host::LinuxServices services(options.map);
        return vask::run_program(services, std::move(dos_args), action);
    });
}
