/*
 * Runs image checks one after another without the interface, turning each verdict into console
 * lines and folding its code into one exit status. A bad verdict lets the loop go on, while a
 * reported failure or a break leaves it through ProgramExit.
 */
#include "startup/verify_mode.h"

#include <algorithm>

#include "state/program.h"
#include "ui/exit.h"
#include "ui/messages.h"
#include "volume/image_verify.h"

namespace vask {

namespace {

std::string verdict_line(const std::string& name, const ImageVerdict& verdict) {
    if (verdict.code != 0) {
        const std::string message = verdict.message.empty() ? verify_message(verdict.code) : verdict.message;
        return format("%s: %s (error code %u)\n", name.c_str(), message.c_str(), unsigned{verdict.code});
    }
    return name + (verdict.checksum_checked ? ": OK\n" : ": OK, no checksum file\n");
}

}  // namespace

int run_verify(dos::Services& services, const std::vector<std::string>& names) {
    Program program(services);
    // Both flags are cleared before any check so that report takes its console form, which ends
    // the program instead of opening a window.
    program.options.interactive = false;
    program.screen.screen_active = false;
    int status = 0;
    try {
        services.set_break_handler([&program] { on_break(program); });
        for (const std::string& name : names) {
            const Result<ImageVerdict> checked = verify_image(program, name);
            if (!checked) {
                report(program, checked.failure());  // the console form ends the program
                continue;
            }
            const ImageVerdict& verdict = *checked;
            for (const std::string& difference : verdict.differences)
                services.console_write(name + ": " + difference + "\n");
            services.console_write(verdict_line(name, verdict));
            // Keeps the worst low byte, so codes 0, 5 and 3 give 5.
            status = std::max(status, verdict.code & 0xFF);
        }
        services.console_flush();
    } catch (const ProgramExit& exit) {
        status = exit.status & 0xFF;
    }
    // The handler holds a reference to the local program, so it must be gone before this function
    // returns.
    remove_break_handler(services);
    return status;
}

}  // namespace vask
