// The program's entry point on Linux: the host options and the drive map,
// then the program itself on the Linux services, with the batch action the
// host options chose.
#include <iostream>
#include <memory>
#include <string>

#include "host/disks/disk_listing.h"
#include "host/entry.h"
#include "host/integrity/rescue_files.h"
#include "host/linux_services.h"
#include "startup/command_line.h"
#include "startup/start_up.h"
#include "startup/verify_mode.h"
#include "state/program.h"
#include "ui/exit.h"
#include "volume/image_verify.h"

namespace {

vask::ActionCode action_code(vask::host::BatchAction action) {
    switch (action) {
        case vask::host::BatchAction::compare: return vask::ACTION_COMPARE;
        case vask::host::BatchAction::copy_compare: return vask::ACTION_COPY_COMPARE;
        case vask::host::BatchAction::copy: break;
    }
    return vask::ACTION_COPY;
}

}  // namespace

int main(int argc, char** argv) {
    return vask::host::run_entry_point(argc, argv, "vask", [argc, argv](const vask::host::HostOptions& options) {
        if (options.show_version) {
            std::cout << "VASK " VASK_VERSION "\n";
            return 0;
        }
        // --list only reads: partition tables, or the machine's block devices.
        if (options.list && !options.show_help) {
            if (options.dos_args.empty()) {
                std::cout << vask::host::list_machine_devices();
                return 0;
            }
            // Images are told from disks by their trailers, read as the program reads them.
            vask::host::LinuxServices services(vask::host::DriveMap{});
            vask::Program program(services);
            const auto read_trailer = [&program](const std::string& path) -> std::optional<vask::host::ImageTrailer> {
                const std::optional<vask::TrailerSummary> trailer = vask::read_trailer_summary(program, path);
                if (!trailer) return std::nullopt;
                const std::string kind = trailer->fat_bits == 0 ? "" : "FAT" + std::to_string(trailer->fat_bits);
                return vask::host::ImageTrailer{kind, trailer->size_matches};
            };
            const vask::host::DiskListing listing =
                vask::host::list_disks(options.dos_args, options.letters_given, read_trailer);
            std::cout << listing.text;
            for (const std::string& error : listing.errors) std::cerr << error << "\n";
            return listing.errors.empty() ? 0 : vask::host::EXIT_HOST_OPTION_ERROR;
        }
        vask::host::LinuxServices services(options.map);
        if (options.show_help) {
            for (const std::string& line : vask::usage_lines_with_examples(vask::host::host_usage_examples()))
                services.console_write(line + "\n");
            services.console_write(vask::host::host_options_help());
            services.console_write(vask::host::describe_drive_map(options.map));
            services.console_flush();
            return 0;
        }
        // --verify checks images on their own; no DOS command line goes with it.
        if (options.verify) return vask::run_verify(services, services.expand_named_files(options.verify_names));
        // --rescue: the map and the list of what was lost are host files;
        // every run of the program (batch, or GO) is a rescue.
        std::unique_ptr<vask::host::HostRescueFiles> rescue_files;
        vask::RescueRequest rescue;
        if (options.rescue_map) {
            rescue_files = std::make_unique<vask::host::HostRescueFiles>(
                *options.rescue_map, options.rescue_map_given, options.layout_image.value_or(""), options.layout_image_given);
            rescue.files = rescue_files.get();
            rescue.retries = static_cast<uint8_t>(options.rescue_retries);
            rescue.command_line = "vask";
            for (int i = 1; i < argc; ++i) rescue.command_line += std::string(" ") + argv[i];
        }
        // --compare and --copy-compare choose what a batch run does; the run is
        // the same as the interface's, messages and report included.
        return vask::run_program(services, options.dos_args, action_code(options.batch_action), std::move(rescue),
                                 options.hash_copies);
    });
}
