/*
 * Parses the arguments, VASK_DRIVES and the working directory into HostOptions, hands them to
 * body, and turns body's return value or an exception from either step into the exit status.
 */
#include "host/entry.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "dos/program_exit.h"

namespace vask::host {

int run_entry_point(int argc, char** argv, const char* name,
                    const std::function<int(const HostOptions&)>& body) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        return body(parse_host_options(args, std::getenv("VASK_DRIVES"),
                                       std::filesystem::current_path().string()));
    } catch (const HostOptionError& error) {
        // HostOptionError is a std::runtime_error, so its handler must precede the std::exception
        // one, or a bad option would exit with 70.
        std::cerr << error.what() << "\n";
        return EXIT_HOST_OPTION_ERROR;
    } catch (const dos::ProgramExit& ending) {
        return ending.status & 0xFF;
    } catch (const std::exception& error) {
        std::cerr << name << ": " << error.what() << "\n";
        return EXIT_INTERNAL_ERROR;
    }
}

}  // namespace vask::host
