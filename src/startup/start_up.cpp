#include "startup/start_up.h"

#include "engine/identification.h"
#include "engine/run.h"
#include "shell/event_loop.h"
#include "shell/main_screen.h"
#include "startup/command_line.h"
#include "ui/error_dialog.h"
#include "ui/exit.h"
#include "ui/input.h"
#include "ui/messages.h"
#include "ui/screen.h"
#include "volume/drive_table.h"
#include "volume/identify.h"
#include "volume/paths.h"

namespace vask {

namespace {

bool dos_too_old(dos::Version version) {
    return version.major < MIN_DOS_MAJOR ||
           (version.major == MIN_DOS_MAJOR && version.minor < MIN_DOS_MINOR);
}

// startup_dir: drive letter, ':', '\' and the current directory of the
// current drive. A directory that does not fit the 80-byte buffer counts as
// unreadable.
bool read_startup_dir(Program& program) {
    std::string directory;
    if (!program.dos.current_directory(0, directory)) return false;
    const char letter = static_cast<char>('A' + program.dos.current_drive());
    program.startup_dir = format("%c:\\%s", letter, directory.c_str());
    return program.startup_dir.size() <= MAX_PATH_LENGTH;
}

// The header line of a batch run: "\nCopy from drive C: to file D:\C.IMG\n".
std::string batch_header(const Program& program) {
    std::string header = program.action == ACTION_COMPARE ? "\nCompare from " : "\nCopy from ";
    if (program.sides.source_drive == DRIVE_IMAGE)
        header += format("file %s ", program.sides.source_image_path.c_str());
    else
        header += format("drive %c: ", drive_letter(program.sides.source_drive));
    if (program.sides.target_drive == DRIVE_IMAGE)
        header += format("to file %s\n", program.sides.target_image_path.c_str());
    else
        header += format("to drive %c:\n", drive_letter(program.sides.target_drive));
    return header;
}

// Interactive mode after start-up: sides named on the command line are
// identified over the empty main screen (their prompts and dialogs appear
// over it), then the main screen shows them and the event loop runs.
[[noreturn]] void run_interactive(Program& program) {
    Sides& sides = program.sides;
    if (sides.source_drive != DRIVE_NONE || sides.target_drive != DRIVE_NONE) {
        const DriveCode source = sides.source_drive;
        const DriveCode target = sides.target_drive;
        sides.source_drive = DRIVE_NONE;
        sides.target_drive = DRIVE_NONE;
        draw_main_screen(program);
        sides.source_drive = source;
        sides.target_drive = target;
        identify_source_or_report(program);
        identify_target_or_report(program);
    }
    draw_main_screen(program);
    run_main_menu(program);
}

// The screen of interactive mode: the machine's full screen, set up, owned by
// the interface, the cursor hidden, the mouse detected.
void enter_interface(Program& program) {
    if (!program.dos.enter_full_screen()) {
        program.dos.console_write(
            "The full-screen interface needs a terminal on standard input and output; use /i- for batch mode.\n");
        exit_program(program, EndCause::report, EXIT_NO_INTERFACE);
    }
    setup_screen(program);
    program.screen.screen_active = true;
    program.dos.set_cursor_shape(dos::CursorShape::hidden);
    detect_mouse(program);
    if (!program.mouse.has_mouse) program.menu.menus_always_open = false;
}

}  // namespace

void run_batch(Program& program, ActionCode action) {
    // Batch mode writes plain lines: the cursor is the normal one and the
    // screen is never the interface's, so every error ends the program.
    program.dos.set_cursor_shape(dos::CursorShape::normal);
    program.screen.screen_active = false;
    program.action = action;

    identify_source_or_report(program);
    identify_target_or_report(program);
    program.dos.console_write(batch_header(program));

    run_action(program);

    ask_key(program, "");
    exit_program(program, EndCause::normal_end, 0);
}

void start_up(Program& program, std::vector<std::string> args, ActionCode batch_action) {
    if (dos_too_old(program.dos.version()))
        report_error(program, "Need DOS v3.20 or later version.", ERR_OLD_DOS);

    program.dos.set_break_handler([&program] { on_break(program); });

    if (!read_startup_dir(program)) exit_program(program, EndCause::report, EXIT_NO_CURRENT_DIRECTORY);

    program.drive_count = query_drive_count(program);
    if (const std::optional<Failure> failure = survey_drives(program)) report(program, *failure);
    parse_command_line(program, args);
    install_critical_error_handler(program);

    // Batch mode leaves the console as it is (no screen set-up: on Linux it
    // writes plain lines) and screen_active clear.
    if (program.options.interactive) {
        enter_interface(program);
        return;
    }
    run_batch(program, batch_action);
}

int run_program(dos::Services& services, std::vector<std::string> args, ActionCode batch_action,
                RescueRequest rescue, bool hash_copies) {
    Program program(services);
    program.rescue = std::move(rescue);
    program.hash_copies = hash_copies;
    int status = 0;
    try {
        start_up(program, std::move(args), batch_action);
        run_interactive(program);
    } catch (const ProgramExit& exit) {
        status = exit.status & 0xFF;
    }
    remove_break_handler(services);
    return status;
}

}  // namespace vask
