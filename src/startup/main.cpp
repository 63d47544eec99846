// The program's entry point on Linux: the host options and the drive map,
// then the program itself on the Linux services.
#include <iostream>

#include "host/entry.h"
#include "host/linux_services.h"
#include "startup/command_line.h"
#include "startup/exit.h"
#include "state/program.h"
#include "startup/start_up.h"

int main(int argc, char** argv) {
    return vask::host::run_entry_point(argc, argv, "vask", [](const vask::host::HostOptions& options) {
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
    });
}
