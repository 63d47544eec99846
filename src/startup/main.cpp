// The program's entry point on Linux: the host options and the drive map,
// then the program itself on the Linux services.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "host/drive_map.h"
#include "host/linux_services.h"
#include "startup/command_line.h"
#include "startup/exit.h"
#include "startup/program.h"
#include "startup/start_up.h"

namespace {

// The status of a run that ended on an unexpected failure of the host
// (EX_SOFTWARE).
constexpr int EXIT_INTERNAL_ERROR = 70;

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        const vask::host::HostOptions options = vask::host::parse_host_options(
            args, std::getenv("VASK_DRIVES"), std::filesystem::current_path().string());
        if (options.show_version) {
            std::cout << "VASK " VASK_VERSION "\n";
            return 0;
        }
        vask::host::LinuxServices services(options.map);
        if (options.show_help) {
            vask::Program program(services);
            try {
                vask::show_usage(program);
            } catch (const vask::ProgramExit&) {
                // the usage text is out; the host's part follows
            }
            services.console_write(vask::host::host_options_help());
            services.console_write(vask::host::describe_drive_map(options.map));
            services.console_flush();
            return 0;
        }
        return vask::run_program(services, options.dos_args);
    } catch (const vask::host::HostOptionError& error) {
        std::cerr << error.what() << "\n";
        return vask::host::EXIT_HOST_OPTION_ERROR;
    } catch (const vask::ProgramExit& ending) {
        return ending.status & 0xFF;
    } catch (const std::exception& error) {
        std::cerr << "vask: " << error.what() << "\n";
        return EXIT_INTERNAL_ERROR;
    }
}
