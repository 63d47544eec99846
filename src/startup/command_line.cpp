/*
 * Turns the program's arguments into options and the two sides, or into a report that ends the
 * program. parse_command_line takes them in turn: one starting with '/' goes to parse_option_word,
 * the others are by position the source and then the target, each a drive code or the full path of
 * an image. startup_dir and the menu items must be set up beforehand, as image paths are resolved
 * with the one and the boot and fast options write their state into the labels of the other.
 */
#include "startup/command_line.h"

#include "ui/exit.h"
#include "ui/messages.h"
#include "volume/paths.h"

namespace vask {

namespace {

// message is the error's text up to the argument ("Invalid option : ");
// typed is the argument as it was given, for the machine's note on it.
[[noreturn]] void report_argument_error(Program& program, const char* message, const std::string& argument,
                                        const std::string& typed, uint16_t code) {
    program.current_message = format("%s%s", message, argument.c_str());
    report_error_id(program, MSG_CURRENT, code, program.dos.argument_note(typed));
    // The console form never returns, and the parser runs before the screen exists.
    exit_program(program, EndCause::report, code);
}

// An image file argument: the full path of exactly one file, or the report,
// which shows the argument as resolve_path read it (with '\' for '/').
std::string resolve_image_argument(Program& program, const std::string& argument, const std::string& given,
                                   ResolveMode mode) {
    std::string typed = argument;
    std::string directory;
    std::string name;
    PathKind kind = PATH_DIRECTORY;
    const int resolved = resolve_path(program, program.startup_dir, typed, directory, name, mode, kind);
    // Tested first, for its own message; the next test would report it as a file not found.
    if (resolved == RESOLVE_NOT_8_3)
        report_argument_error(program, "", not_8_3_message(name), given, ERR_NOT_8_3_NAME);
    if (resolved != 0 || kind != PATH_FILE)
        report_argument_error(program, "File not found: ", typed, given, ERR_FILE_NOT_FOUND);
    std::string full = format("%s\\%s", directory.c_str(), name.c_str());
    normalize_path(full);
    return full;
}

}  // namespace

const std::vector<std::string>& usage_lines() {
    static const std::vector<std::string> lines = {
        "Usage:\t   VASK [/options]   source_drive/image_file   target_drive/image_file",
        "Examples:  vask /f- c: d:",
        "           vask c: file_path",
        "",
        "Options summary:",
        "",
        "     ___ default      ____ if turned (on|off) by (+|-) respectively",
        "   \\|/\t\t    \\|/",
        "/b (+) boot\t  (do|don't) copy/compare boot sector",
        "/f (+) fast\t  (do|don't) skip portion that does not contain active data",
        "/i (+) interface  (do|don't) use interactive interface",
        "/o (-) mono\t  use (B&W even if color video card | color if available)",
        "/s (+) sound\t  turn (on|off) audio signal",
    };
    return lines;
}

std::vector<std::string> usage_lines_with_examples(const std::vector<std::string>& examples) {
    // Positions in the list of usage_lines, to be changed with it: the usage line is 0, the
    // examples are 1 and 2. Three given examples turn its 13 lines into 14.
    constexpr std::size_t FIRST_EXAMPLE = 1;
    constexpr std::size_t DOS_EXAMPLES = 2;
    const std::vector<std::string>& dos = usage_lines();
    std::vector<std::string> lines(dos.begin(), dos.begin() + FIRST_EXAMPLE);
    lines.insert(lines.end(), examples.begin(), examples.end());
    lines.insert(lines.end(), dos.begin() + FIRST_EXAMPLE + DOS_EXAMPLES, dos.end());
    return lines;
}

void show_usage(Program& program) {
    for (const std::string& line : usage_lines()) program.dos.console_write(line + "\n");
    program.dos.console_write(std::string(USAGE_HELP_POINTER) + "\n");
    exit_program(program, EndCause::report, EXIT_USAGE);
}

int parse_option_word(Program& program, const std::string& word) {
    std::size_t i = 0;
    while (i < word.size()) {
        const char letter = word[i];
        // Slashes may stand anywhere in the word, and a letter without a sign means on: "/B-F"
        // turns B off and F on.
        if (letter == '/') {
            ++i;
            continue;
        }
        bool on = true;
        const char next = i + 1 < word.size() ? word[i + 1] : '\0';
        if (next == '+' || next == '-') {
            on = next == '+';
            i += 2;
        } else {
            i += 1;
        }
        switch (letter) {
        case 'B':
            program.options.boot = on;
            show_option_in_label(program.menu.items[ITEM_BOOT], on);
            break;
        case 'F':
            program.options.fast = on;
            show_option_in_label(program.menu.items[ITEM_FAST], on);
            break;
        case 'I':
            program.options.interactive = on;
            break;
        case 'O':
            program.options.display_mode = on ? DISPLAY_MONO : DISPLAY_COLOUR;
            break;
        case 'S':
            program.options.sound = on;
            break;
        case '?':
            // Does not return, so '?' never runs on into default.
            show_usage(program);
        default:
            // Letters before the unknown one have taken effect by now; parse_command_line answers
            // the 1 by ending the program.
            return 1;
        }
    }
    return 0;
}

void parse_command_line(Program& program, std::vector<std::string>& args) {
    int positional = 0;
    for (std::string& argument : args) {
        // A report on a bad argument needs it as typed, while the next line changes the caller's
        // string in place, because option letters are matched in capitals only.
        const std::string given = argument;
        upper_case_ascii(argument);
        if (!argument.empty() && argument[0] == '/') {
            if (parse_option_word(program, argument) != 0)
                report_argument_error(program, "Invalid option : ", argument, given, ERR_INVALID_OPTION);
            continue;
        }
        if (!argument.empty() && argument[0] == '?') show_usage(program);
        // Options do not count and may follow both sides; a third argument of another kind is
        // refused.
        if (positional == 2)
            report_argument_error(program, "Invalid argument : ", argument, given, ERR_INVALID_ARGUMENT);

        DriveCode& side = positional == 0 ? program.sides.source_drive : program.sides.target_drive;
        // The letter is a capital by now, so 'A' gives 1 and 'C', 67 - 64, gives 3.
        if (argument.size() == 2 && argument[1] == ':') {
            // Not checked here: identification refuses a drive it cannot use,
            // including the zero or negative codes of a non-letter.
            side = static_cast<unsigned char>(argument[0]) - 64;
        } else {
            const bool source = positional == 0;
            // A source has to exist already, while a target may be a file still to be created.
            std::string path = resolve_image_argument(
                program, argument, given, source ? RESOLVE_EXISTING : RESOLVE_NEW_ALLOWED);
            side = DRIVE_IMAGE;
            (source ? program.sides.source_image_path : program.sides.target_image_path) = std::move(path);
        }
        ++positional;
    }
    // Without the interface there is no menu to choose a missing side from, so both are needed
    // here; with it, fewer will do.
    if (!program.options.interactive && positional != 2) show_usage(program);
}

}  // namespace vask
