/*
 * Draws a full-screen menu from a fixed table of topics and shows the chosen topic as a page in a
 * centred window. The menu loop draws, waits for an answer, hands the topic to the page reader and
 * draws again when the reader returns, since the page has overwritten the screen. The reader alone
 * keeps the scroll position and passes it to the page drawer, which works everything else out anew
 * at each call. The texts are constants, so a topic holds only views of them.
 */
#include "dialogs/help.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "ui/draw.h"
#include "ui/error_dialog.h"
#include "ui/input.h"
#include "ui/screen.h"

namespace vask {

namespace {

constexpr std::string_view REQUIREMENTS[] = {
    "1. Copy logical drives only.",
    "2. Copy drives with FAT 16/12 file system",
    "   only.",
};
constexpr std::string_view SYSTEM_TRANSFER[] = {
    "1. Partition and format new physical drive",
    "2. Use VASK to copy all logical drives from",
    "   old to new physical drives",
    "3. Turn off PC",
    "4. Hookup new physical drive as the 1st",
    "   physical drive in your system",
    "5. Turn on PC and boot from floppy disk",
    "6. Run FDISK to \"set active partition\"",
    "7. Reboot from new physical drive",
};
// The first line is 55 characters, the limit HelpTopic sets, so this page shows the widest window
// the layout has to carry.
constexpr std::string_view BACKUP_AND_RESTORE[] = {
    "Using image file is more convenient while using another",
    "hard drive is faster.",
    "",
    "-----   Image file copying   -----",
    "",
    "Backup: Choose the drive to back up as source, choose a",
    "new file on another drive as target, click on the \"GO\"",
    "button to start.",
    "",
    "Restore: Reverse the source and target in backup stage,",
    "click on the \"GO\" button to start.",
};
constexpr std::string_view PHYSICAL_VS_LOGICAL[] = {
    "Each hard drive unit inside your PC case is a",
    "physical drive. The drives corresponding to",
    "drive letters such as C:, D:, E:, etc. are",
    "called logical drives. A physical drive may",
    "have one or more logical drives.",
    "",
    "VASK copies logical drives ONLY.",
};
constexpr std::string_view COPYING_SPEED[] = {
    "For fastest copying speed, choose source",
    "and target on different physical drives.",
    "This applies to both image file and drive-",
    "to-drive copying.",
};

// The position in this table gives an entry its letter, its row and its click area. Quit has to
// stay last, because QUIT_ENTRY is derived from the count.
constexpr HelpTopic TOPICS[] = {
    {"Requirements", REQUIREMENTS},
    {"System transfer", SYSTEM_TRANSFER},
    {"Backup and restore", BACKUP_AND_RESTORE},
    {"Physical vs logical drives", PHYSICAL_VS_LOGICAL},
    {"How to improve copying speed", COPYING_SPEED},
    {"Quit", {}},
};
constexpr int ENTRY_COUNT = static_cast<int>(std::size(TOPICS));
constexpr int QUIT_ENTRY = ENTRY_COUNT - 1;

// Entry i stands on row 8 + i, so the six entries fill rows 8 to 13. Nine would fit before the
// list reached the prompt on row 17.
constexpr int FIRST_ENTRY_ROW = 8;
constexpr int PROMPT_ROW = 17;
constexpr int HOST_NOTE_ROW = 20;
constexpr int TITLE_COLUMN = 24;
// Three characters from here end in column 79; on an 80-column screen the text can be four
// characters long at most.
constexpr int VERSION_COLUMN = 77;
constexpr std::string_view VERSION_TEXT = "3.1";  // the version the program's screens show
// The range letter 'N' is replaced by the letter of the last entry.
constexpr std::string_view PROMPT_TEXT = "Enter your option [A-N] : ";
constexpr uint8_t INTENSITY = 0x08;
constexpr uint8_t BACKGROUND_CYAN = 3;
constexpr uint8_t BACKGROUND_GREEN = 2;
constexpr uint8_t BACKGROUND_BRIGHT_WHITE = 15;
constexpr uint8_t PAGE_SHADOW_ATTR = 0x30;
constexpr uint8_t CHAR_MORE_ABOVE = 0x18;  // arrows on a long page's right edge
constexpr uint8_t CHAR_MORE_BELOW = 0x19;
constexpr int WHEEL_LINES = 3;             // the lines a notch of the wheel scrolls a long page
// Below the prompt: on Linux a drive is offered only once a host option maps
// it, and the menu is the first thing a newcomer sees of help.
constexpr std::string_view HOST_NOTE[] = {
    "Drives are host paths, mapped by host options:",
    "  vask --drive A=floppy.img --drive D=/dev/sdb1",
    "vask --help lists the host options; man vask tells all.",
};

char entry_letter(int entry) { return static_cast<char>('A' + entry); }

// The menu's background, its "( )" marks and its prompt: the title attribute
// without the bright foreground.
uint8_t help_attr(const Program& program) {
    // The subtraction needs the intensity bit set in attr_title: 1Fh gives 17h. Without that bit
    // it would borrow from the background half, and 17h would become 0Fh.
    return static_cast<uint8_t>(program.screen.colours.attr_title - INTENSITY);
}

struct MenuGeometry {
    int left = 0;
};

MenuGeometry menu_geometry() {
    std::size_t longest = 0;
    // The longest title places the whole menu, so that all entries start in one column. With 28
    // characters the width is 32, and on 80 columns the menu starts at column 24.
    for (const HelpTopic& topic : TOPICS) longest = std::max(longest, topic.title.size());
    const int width = static_cast<int>(longest) + 4;
    return {(dos::SCREEN_COLUMNS - width) / 2};
}

// Draws the whole menu and gives the entries' click areas: the "( )" mark,
// the gap and the title, nothing beside the title's last character.
std::vector<ChoiceHotspot> draw_help_menu(Program& program, const MenuGeometry& menu) {
    const ColourScheme& colours = program.screen.colours;
    hide_pointer(program);
    // An attribute's high four bits are its background, so the shift turns 1Fh into colour 1 for
    // the fill.
    fill_box(program, 1, 1, dos::SCREEN_COLUMNS, 1, static_cast<uint8_t>(colours.attr_help_title >> 4));
    write_attr_text_at(program, TITLE_COLUMN, 1, colours.attr_help_title, "VASK   on-line help");
    write_attr_text_at(program, VERSION_COLUMN, 1, colour_or_mono(program, 0x9F, 0x70), VERSION_TEXT);
    // Row 1 has its own colour and is filled above. This fill covers the rest of the screen and so
    // wipes the topic page the user has come back from.
    fill_box(program, 1, 2, dos::SCREEN_COLUMNS, dos::SCREEN_ROWS, static_cast<uint8_t>(help_attr(program) >> 4));

    std::vector<ChoiceHotspot> hotspots;
    for (int i = 0; i < ENTRY_COUNT; ++i) {
        const HelpTopic& topic = TOPICS[i];
        const int row = FIRST_ENTRY_ROW + i;
        write_attr_text_at(program, menu.left, row, help_attr(program), "( )");
        // The letter goes into the cell as a store into the video buffer
        // would put it: the console's attribute is set back at once.
        program.dos.screen_set_attr(colours.attr_title);
        program.dos.screen_goto(menu.left + 1, row);
        program.dos.screen_write(std::string(1, entry_letter(i)));
        program.dos.screen_set_attr(program.screen.current_attr);
        write_attr_text_at(program, menu.left + 5, row, colours.attr_title, topic.title);
        // Both columns are inclusive: a title starts at left + 5, so its last character is at left
        // + 4 + size. For Quit at left 24 that is 24 to 32. The areas are added in table order,
        // the order of the key letters show_help passes with them.
        hotspots.push_back({row, menu.left, menu.left + 4 + static_cast<int>(topic.title.size())});
    }

    std::string prompt(PROMPT_TEXT);
    // The search is case-sensitive and takes the first capital N, so the prompt must hold one and
    // none before the range. With six entries it reads [A-F].
    prompt[prompt.find('N')] = entry_letter(QUIT_ENTRY);
    write_attr_text_at(program, menu.left, PROMPT_ROW, help_attr(program), prompt);
    for (std::size_t i = 0; i < std::size(HOST_NOTE); ++i)
        write_attr_text_at(program, menu.left, HOST_NOTE_ROW + static_cast<int>(i), help_attr(program), HOST_NOTE[i]);
    return hotspots;
}

}  // namespace

std::span<const HelpTopic> help_topics() { return TOPICS; }

void show_help(Program& program) {
    const MenuGeometry menu = menu_geometry();
    std::string keys;
    // Builds "abcdef" for six entries, in table order, so a key's place in the string is its
    // topic's place in the table.
    for (int i = 0; i < ENTRY_COUNT; ++i) keys += static_cast<char>('a' + i);
    for (;;) {
        const std::vector<ChoiceHotspot> hotspots = draw_help_menu(program, menu);
        program.dos.set_cursor_shape(dos::CursorShape::normal);
        // Input left over from before the menu was drawn is dropped, so that it can't pick an
        // entry.
        flush_input(program);
        show_pointer(program);
        const int answer = ask_key(program, keys, hotspots);
        // Answers count from 1: 'a' gives 1 and topic 0, 'f' gives 6 and the Quit entry. Both ways
        // out are tested before the table is indexed.
        if (answer == ANSWER_CANCEL || answer - 1 == QUIT_ENTRY) return;
        const HelpTopic& topic = TOPICS[answer - 1];
        read_help_page(program, topic.title, topic.lines);
    }
}

void show_help_topic(Program& program, std::string_view title, std::span<const std::string_view> lines,
                     std::size_t first_line) {
    clear_screen(program, colour_or_mono(program, BACKGROUND_CYAN, 0));
    // Starting from the title's width keeps the window wide enough when every line is shorter than
    // the title.
    std::size_t widest = title.size();
    for (std::string_view line : lines) widest = std::max(widest, line.size());
    const int columns = static_cast<int>(widest);
    const std::size_t shown = std::min(lines.size(), HELP_PAGE_ROWS);
    first_line = std::min(first_line, lines.size() - shown);
    const int count = static_cast<int>(shown);
    const int left = (dos::SCREEN_COLUMNS - columns) / 2;
    // With 11 lines the window runs from row 6 to row 19 and the text from row 8. With the full 21
    // it runs from row 1 to row 24, leaving row 25 for the shadow.
    const int top = static_cast<uint16_t>(24 - count) / 2;
    const int right = left + columns + 1;
    draw_window(program, left - 2, top, right, top + count + 2, BACKGROUND_GREEN, BACKGROUND_BRIGHT_WHITE,
                PAGE_SHADOW_ATTR);
    write_attr_text_at(program, left, top, colour_or_mono(program, 0x2F, 0x70), title);
    set_attr(program, colour_or_mono(program, 0xF9, 0x07));
    for (int j = 0; j < count; ++j) {
        const std::string_view line = lines[first_line + static_cast<std::size_t>(j)];
        if (!line.empty()) write_text_at(program, left, top + 2 + j, line);
    }
    // The arrows stand beside the first and last text rows, in the window's last column. Text ends
    // two columns before it, so an arrow never covers a character.
    if (first_line > 0) put_char_at(program, right, top + 2, CHAR_MORE_ABOVE);
    if (first_line + shown < lines.size()) put_char_at(program, right, top + 1 + count, CHAR_MORE_BELOW);
}

void read_help_page(Program& program, std::string_view title, std::span<const std::string_view> lines) {
    std::size_t first_line = 0;
    // The furthest the page can scroll: 9 for 30 lines, 0 for a page that fits, which leaves the
    // wheel without effect there.
    const std::size_t last_first_line = lines.size() - std::min(lines.size(), HELP_PAGE_ROWS);
    show_help_topic(program, title, lines, first_line);
    show_pointer(program);  // a click leaves the page as a key does
    int column = 0;
    int row = 0;
    wheel_notches(program, column, row);  // turned before the page showed
    for (;;) {
        if (poll_key_or_click(program) != 0) return;
        const int notches = wheel_notches(program, column, row);
        if (notches == 0) continue;
        const auto moved = static_cast<std::size_t>(std::clamp(
            static_cast<int>(first_line) + notches * WHEEL_LINES, 0, static_cast<int>(last_first_line)));
        // At either end nothing has moved, so the screen isn't cleared and drawn again for
        // nothing.
        if (moved == first_line) continue;
        first_line = moved;
        show_help_topic(program, title, lines, first_line);
        show_pointer(program);
    }
}

}  // namespace vask
