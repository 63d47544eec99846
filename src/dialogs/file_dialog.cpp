#include "dialogs/file_dialog.h"

#include <optional>
#include <utility>

#include "dialogs/browser.h"
#include "dos/keys.h"
#include "ui/draw.h"
#include "ui/input.h"
#include "ui/messages.h"
#include "dos/text_format.h"
#include "ui/screen.h"
#include "volume/dos_names.h"
#include "volume/drive_table.h"
#include "volume/paths.h"

namespace vask {

namespace {

constexpr int WINDOW_LEFT = 2;
constexpr int WINDOW_TOP = 2;
constexpr int WINDOW_RIGHT = 78;
constexpr int WINDOW_BOTTOM = 23;
constexpr uint8_t TITLE_BACKGROUND = 6;
constexpr uint8_t BODY_BACKGROUND = 7;
constexpr uint8_t SHADOW_ATTR = 0x90;
// The high four bits of an attribute are its background: 0x6F >> 4 is 6, the same as
// TITLE_BACKGROUND, so the title text blends into the title bar. Change the two together.
constexpr uint8_t ATTR_TITLE = 0x6F;
constexpr uint8_t ATTR_TITLE_MONO = 0x70;
constexpr int TEXT_COLUMN = 4;           // title, label, directory line, free space
constexpr int NAME_ROW = 4;
constexpr int NAME_COLUMN = 16;          // the name field: columns 16 to 76
// Columns 16 to 76 are 61 cells, one more than NAME_FIELD_MAX. With 60 characters typed, the last
// stands in column 75, and column 76 is left for the cursor and for the blank that edit_name_field
// writes after the text.
constexpr int NAME_LAST_COLUMN = 76;
constexpr int DIRECTORY_ROW = 6;
constexpr int STATUS_ROW = 25;
constexpr char ALL_FILES[] = "*.*";

// The longest name the refusal of a name that is not 8.3 shows whole.
constexpr std::size_t SHOWN_NAME_MAX = 26;

constexpr int WHEEL_ROWS = 3;  // the rows a notch of the wheel scrolls a list

// held is reported on each poll while the left button is down and moves the highlight along;
// release is a finished click and can accept an entry or the name.
enum class MouseEvent { none, held, release };
constexpr int DOUBLE_CLICK = 2;  // what button_clicked gives for the second release on the same cell

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The open dialog. Made once the list store is allocated; the store is freed
// when it goes, on every way out (an exit from inside unwinds through it).
class FileDialog {
public:
    explicit FileDialog(Program& program)
        : program_(program),
          side_(program.menu.current_sub == ITEM_TARGET_FILE ? SIDE_TARGET : SIDE_SOURCE),
          mode_(side_ == SIDE_TARGET ? RESOLVE_NEW_ALLOWED : RESOLVE_EXISTING),
          image_path_(side_ == SIDE_TARGET ? program.sides.target_image_path : program.sides.source_image_path) {}
    // Frees the store also when an exception leaves run early. After a normal end run has already
    // reset it, and a second reset does nothing.
    ~FileDialog() { program_.browser.list_store.reset(); }
    FileDialog(const FileDialog&) = delete;
    FileDialog& operator=(const FileDialog&) = delete;

    int run();

private:
    enum class RefreshFrom { directory, lists };
    // Each returns false when the dialog is to close (with result_).
    bool refresh(RefreshFrom from);
    bool poll_once();
    bool on_key(uint8_t key, bool extended, uint8_t scan_code);
    bool on_mouse(int column, int row);
    bool on_wheel(int column, int row, int notches);
    bool cycle_focus(int step);
    bool focus_update(int requested);
    bool accept();
    // The error window for a typed name that is no 8.3 name on a drive that
    // keeps its own names; the field then holds the text, upper-cased. False
    // when the name may go on to be resolved.
    bool refuse_name_not_8_3();
    void edit_name_field(uint8_t key, bool extended, uint8_t scan_code);

    void draw_frame_and_title();
    void propose_next_name();
    void draw_name_field(bool highlighted);
    // Column of the character at index cursor_: cursor_ 0 gives column 16, and a cursor after
    // three characters gives 19.
    void place_text_cursor() { program_.dos.screen_goto(NAME_COLUMN + static_cast<int>(cursor_), NAME_ROW); }
    uint8_t text_attr() const { return program_.screen.colours.attr_dialog_text; }
    uint8_t text_background() const { return static_cast<uint8_t>(text_attr() >> 4); }
    BrowserList& list(int index) { return program_.browser.lists[index]; }

    Program& program_;
    // Members are initialised in the order they are declared, and mode_ and image_path_ are both
    // derived from side_, so side_ has to stay above them.
    const Side side_;
    const ResolveMode mode_;
    // Refers to the side's own string in the program state, so assigning it in accept delivers the
    // answer. A cancelled dialog leaves the old path as it was.
    std::string& image_path_;
    // Also a reference into the program state, which is how the directory survives from one
    // opening to the next.
    std::string& browser_dir_ = program_.browser.browser_dir;
    std::string name_field_ = ALL_FILES;
    int focus_ = FOCUS_NAME_FIELD;
    // The focus and position last drawn as highlighted. focus_ and selection_pos_ may already hold
    // the new target when focus_update runs, so these two are what it uses to take the old
    // highlight away.
    int previous_focus_ = FOCUS_NAME_FIELD;
    int selection_pos_ = 0;           // in the focused list
    int previous_pos_ = 0;
    bool highlighted_ = false;        // the name field stands in inverse colours
    std::size_t cursor_ = 0;          // 0 .. name_field_.size()
    char shown_drive_ = 0;            // the drive whose free space row 25 shows
    // Set to none by a key press. Without that, tabbing back to the name field after a mouse click
    // could still look like a release to focus_update.
    MouseEvent event_ = MouseEvent::none;
    bool first_refresh_ = true;
    bool lists_redrawn_by_click_ = false;  // the last left release was accepted and led to a refresh
    bool incremented_ = false;
    std::string proposed_name_;       // the incremented name, while incremented_
    // Stays 1 until accept stores a file path, so Esc and a right click need only return false.
    int result_ = 1;
};

// propose_next_name has to come before the first refresh, because it can move browser_dir_ to the
// directory of the side's present image, and that is the directory refresh then lists. The
// process's current directory follows the browser while the dialog is open, so it is set back to
// startup_dir at the end.
int FileDialog::run() {
    draw_frame_and_title();
    flush_input(program_);
    propose_next_name();
    name_field_ = ALL_FILES;
    bool open = refresh(RefreshFrom::directory);
    while (open) open = poll_once();

    program_.browser.list_store.reset();
    program_.dos.set_cursor_shape(dos::CursorShape::hidden);
    program_.dos.change_directory(program_.startup_dir);
    hide_pointer(program_);
    return result_;
}

void FileDialog::draw_frame_and_title() {
    // The labels of the menu selection that opened the dialog; without one
    // (a caller that opens it directly) those of the side's own File item.
    const MenuState& menu = program_.menu;
    // Both indexes are checked before they are used on menu.items, since a direct caller may leave
    // them outside the menu.
    const bool selection = menu.current_top >= 0 && menu.current_top < MENU_ITEM_COUNT &&
                           menu.current_sub >= 0 && menu.current_sub < MENU_ITEM_COUNT;
    const int top = selection ? menu.current_top : (side_ == SIDE_TARGET ? ITEM_TARGET : ITEM_SOURCE);
    const int sub = selection ? menu.current_sub : (side_ == SIDE_TARGET ? ITEM_TARGET_FILE : ITEM_SOURCE_FILE);

    draw_window(program_, WINDOW_LEFT, WINDOW_TOP, WINDOW_RIGHT, WINDOW_BOTTOM, TITLE_BACKGROUND, BODY_BACKGROUND,
                SHADOW_ATTR);
    write_attr_text_at(program_, TEXT_COLUMN, WINDOW_TOP, colour_or_mono(program_, ATTR_TITLE, ATTR_TITLE_MONO),
                       format(" %s  %s ", menu.items[top].label.c_str(), menu.items[sub].label.c_str()));
    write_attr_text_at(program_, TEXT_COLUMN, NAME_ROW, text_attr(), "File name : ");
    set_attr(program_, text_attr());
}

// Prepares the next name of a series from the side's present image path. With C:\IMG\BACK07.IMG it
// sets browser_dir_ to the directory and proposed_name_ to BACK08.IMG. A path that does not
// resolve to a file changes nothing; a name without a digit still moves the directory but proposes
// no name.
void FileDialog::propose_next_name() {
    if (image_path_.empty()) return;
    // resolve_path takes the text by a reference it may write through, so it gets a copy and
    // image_path_ stays intact.
    std::string typed = image_path_;
    std::string directory;
    std::string name;
    PathKind kind = PATH_DIRECTORY;
    if (resolve_path(program_, browser_dir_, typed, directory, name, mode_, kind) != 0 || kind != PATH_FILE) return;
    incremented_ = increment_name_number(name);
    if (incremented_) proposed_name_ = name;
    browser_dir_ = directory;
}

// Brings the whole dialog in line with browser_dir_ and name_field_, the latter serving as the
// pattern of the file list, and gives the focus back to the name field. False is returned when
// neither browser_dir_ nor the current directory can be used.
bool FileDialog::refresh(RefreshFrom from) {
    if (from == RefreshFrom::directory) {
        // When the wanted directory is not usable, the dialog falls back to wherever DOS stands
        // now. Drive number 2 with the directory DOS, for instance, gives C:\DOS.
        if (is_directory_path(program_, browser_dir_) != 0 || !program_.dos.change_directory(browser_dir_)) {
            std::string current;
            const uint8_t drive = program_.dos.current_drive();
            if (!program_.dos.current_directory(0, current)) {
                // An emptied browser_dir_ makes the next select_image_file start again from
                // startup_dir.
                browser_dir_.clear();
                result_ = 1;
                return false;
            }
            browser_dir_ = format("%c:\\%s", 'A' + drive, current.c_str());
            if (browser_dir_.size() > MAX_PATH_LENGTH) browser_dir_.resize(MAX_PATH_LENGTH);
        }
    }

    build_browser_lists(program_, browser_dir_, name_field_);

    const char drive = browser_dir_[0];
    // The free space is asked for when the drive letter changes, not on each refresh. shown_drive_
    // starts as 0, which matches no letter, so the first refresh draws the row.
    if (drive != shown_drive_) {
        shown_drive_ = drive;
        // free_space counts drives from 1, so A is 1 and C is 3, while current_drive above counts
        // from 0.
        const dos::FreeSpace space = program_.dos.free_space(static_cast<uint8_t>(drive - 'A' + 1));
        // Bytes are multiplied out first and divided last, so nothing is lost to rounding on the
        // way: 8 sectors * 1000 clusters * 512 bytes / 1024 is 4000 KB.
        const uint32_t free_kb =
            uint32_t{space.sectors_per_cluster} * space.free_clusters * space.bytes_per_sector / 1024;
        const uint8_t heading = program_.screen.colours.attr_heading;
        fill_box(program_, 1, STATUS_ROW, dos::SCREEN_COLUMNS, STATUS_ROW, static_cast<uint8_t>(heading >> 4));
        if (side_ == SIDE_TARGET)
            write_attr_text_at(program_, TEXT_COLUMN, STATUS_ROW, heading,
                               format("Free space on %c: %s KB", drive, format_thousands(free_kb).c_str()));
    }

    show_browser_lists(program_);
    // Both are set together, as the freshly shown lists carry no highlight of the old focus to
    // undo.
    focus_ = previous_focus_ = FOCUS_NAME_FIELD;
    fill_box(program_, TEXT_COLUMN, DIRECTORY_ROW, NAME_LAST_COLUMN, DIRECTORY_ROW, text_background());

    if (first_refresh_) {
        // The lists were built with "*.*", so they show every file while the
        // field proposes the next name (for the source only when it exists).
        first_refresh_ = false;
        // The proposal replaces the field text after the lists are built; put there earlier, it
        // would have filtered the file list down to that one name.
        if (incremented_) {
            name_field_ = proposed_name_;
            std::string typed = proposed_name_;
            std::string directory;
            std::string name;
            PathKind kind = PATH_DIRECTORY;
            if (resolve_path(program_, browser_dir_, typed, directory, name, mode_, kind) != 0) name_field_ = ALL_FILES;
        }
    }

    write_attr_text_at(program_, TEXT_COLUMN, DIRECTORY_ROW, text_attr(), browser_dir_);
    // draw_name_field returns at once when the state asked for is the current one. Without this
    // reset, a field that was already highlighted would keep showing its old text.
    highlighted_ = false;  // marked normal, so that the field is drawn afresh
    draw_name_field(true);
    cursor_ = name_field_.size();
    program_.dos.set_cursor_shape(dos::CursorShape::normal);
    place_text_cursor();
    return true;
}

// Redraws the field only on a change between normal and inverse. Code that changes name_field_
// without changing that state must draw the text itself, as edit_name_field does.
void FileDialog::draw_name_field(bool highlighted) {
    if (highlighted_ == highlighted) return;
    fill_box(program_, NAME_COLUMN, NAME_ROW, NAME_LAST_COLUMN, NAME_ROW, text_background());
    write_attr_text_at(program_, NAME_COLUMN, NAME_ROW, highlighted ? swap_colours(text_attr()) : text_attr(),
                       name_field_);
    highlighted_ = highlighted;
}

// Handles at most one input event, keys before the mouse. False closes the dialog; with nothing to
// do it returns true and run calls it again.
bool FileDialog::poll_once() {
    show_pointer(program_);
    if (program_.dos.key_available()) {
        const uint8_t key = program_.dos.read_key();
        const bool extended = key == dos::KEY_EXTENDED_PREFIX;
        // An extended key arrives as two bytes, the prefix and then the scan code. Both must be
        // read here, or the scan code would be taken for a typed character on the next poll.
        const uint8_t scan_code = extended ? program_.dos.read_key() : 0;
        event_ = MouseEvent::none;
        lists_redrawn_by_click_ = false;
        return on_key(key, extended, scan_code);
    }
    if (button_clicked(program_, dos::RIGHT_BUTTON) != 0) return false;
    int column = 0;
    int row = 0;
    const int left_click = button_clicked(program_, dos::LEFT_BUTTON);
    // std::exchange clears the flag on the first left click that follows, whatever its kind, so
    // one double click is swallowed at most. With no click, the test stops early and the flag
    // stays set.
    if (left_click != 0 && std::exchange(lists_redrawn_by_click_, false) && left_click == DOUBLE_CLICK) {
        // The second half of a double click on a directory or a drive: the
        // first release has already moved there, and the cell under the
        // pointer now holds another entry (".." more often than not).
        return true;
    }
    if (left_click != 0) {
        event_ = MouseEvent::release;
        column = program_.mouse.last_click_x;
        row = program_.mouse.last_click_y;
    } else if (const int notches = wheel_notches(program_, column, row); notches != 0) {
        return on_wheel(column, row, notches);
    } else if (left_button_held(program_, column, row)) {
        event_ = MouseEvent::held;
    } else {
        return true;
    }
    return on_mouse(column, row);
}

bool FileDialog::on_key(uint8_t key, bool extended, uint8_t scan_code) {
    if (!extended) {
        if (key == dos::KEY_ESC) return false;
        if (key == dos::KEY_ENTER) return accept();
        if (key == dos::KEY_TAB) return cycle_focus(+1);
    } else if (scan_code == dos::SCAN_SHIFT_TAB) {
        return cycle_focus(-1);
    }
    if (focus_ == FOCUS_NAME_FIELD) {
        edit_name_field(key, extended, scan_code);
        return true;
    }
    if (!extended) return true;
    // A key that does not move within a list gives no position and is ignored.
    const std::optional<int> requested = requested_position(list(focus_), selection_pos_, scan_code);
    return requested ? focus_update(*requested) : true;
}

// Steps through the three lists and the name field in a ring, passing over empty lists. Adding
// FOCUS_COUNT keeps the remainder from going negative: from list 0 with step -1, (0 - 1 + 4) % 4
// is 3, the name field. The name field is always accepted, so the loop ends even when all lists
// are empty.
bool FileDialog::cycle_focus(int step) {
    constexpr int FOCUS_COUNT = FOCUS_NAME_FIELD + 1;
    int next = focus_;
    do {
        next = (next + step + FOCUS_COUNT) % FOCUS_COUNT;
    } while (next != FOCUS_NAME_FIELD && list(next).count == 0);
    focus_ = next;
    return focus_update(next == FOCUS_NAME_FIELD ? 0 : list(next).saved_pos);
}

bool FileDialog::on_mouse(int column, int row) {
    if (row == NAME_ROW) {
        // Only a release counts here. The held button that comes before
        // every release would otherwise give the field the focus already, and
        // the release of the same click would accept the name at once; so
        // the first click gives the focus and the second accepts.
        if (event_ == MouseEvent::held) return true;
        focus_ = FOCUS_NAME_FIELD;
        return focus_update(0);
    }
    if (row < LIST_FIRST_ROW || row > LIST_LAST_ROW) return true;
    // The scroll bar reacts to the release alone; a held button would repeat the scrolling on
    // every poll.
    if (event_ == MouseEvent::release) {
        if (const std::optional<ListHit> hit = scroll_bar_click(program_, column, row)) {
            focus_ = hit->list;
            return focus_update(hit->position);
        }
    }
    if (const std::optional<ListHit> hit = list_entry_at(program_, column, row)) {
        focus_ = hit->list;
        if (event_ == MouseEvent::held) return focus_update(hit->position);
        // Set directly, without focus_update, because accept reads the entry name from focus_ and
        // selection_pos_ and then redraws or closes the dialog.
        selection_pos_ = hit->position;
        return accept();
    }
    return true;
}

// The wheel scrolls the list under the pointer, the focus staying where it
// is; in the focused list the highlight follows the selection.
bool FileDialog::on_wheel(int column, int row, int notches) {
    const std::optional<int> index = list_at(program_, column, row);
    if (!index) return true;
    const bool focused = focus_ == *index;
    BrowserList& wheeled = list(*index);
    const SettledSelection scrolled =
        scroll_browser_list(program_, *index, focused ? selection_pos_ : wheeled.saved_pos, notches * WHEEL_ROWS);
    if (!scrolled.scrolled) return true;
    wheeled.saved_pos = static_cast<int16_t>(scrolled.position);
    if (focused) {
        draw_browser_entry(program_, *index, scrolled.position, true);
        selection_pos_ = previous_pos_ = scrolled.position;
    }
    // Drawing the list moved the cursor to its scroll bar; typing still goes
    // to the name field when that has the focus, so the cursor goes back there.
    if (focus_ == FOCUS_NAME_FIELD) place_text_cursor();
    return true;
}

// Moves the highlight to focus_, which the caller has already set, and to the requested position
// in a list; for the name field the position is ignored. It first undoes the highlight of the old
// focus, and records the new one at the end.
bool FileDialog::focus_update(int requested) {
    const int previous = previous_focus_;
    if (focus_ != previous) {
        if (previous == FOCUS_NAME_FIELD)
            draw_name_field(false);
        else
            draw_browser_entry(program_, previous, previous_pos_, false);
    }

    if (focus_ == FOCUS_NAME_FIELD) {
        // The second click on the field, arriving while it already has the focus, counts as Enter.
        if (previous == FOCUS_NAME_FIELD && event_ == MouseEvent::release) return accept();
        cursor_ = name_field_.size();
        draw_name_field(true);
        program_.dos.set_cursor_shape(dos::CursorShape::normal);
        place_text_cursor();
        previous_focus_ = focus_;
        return true;
    }

    const SettledSelection settled = settle_selection(program_, focus_, requested);
    // In the same list without scrolling, an unchanged position needs no drawing; this is the
    // usual case while the button is held still. Otherwise the old row goes back to normal before
    // the new one is highlighted.
    if (!settled.scrolled && focus_ == previous) {
        if (settled.position == previous_pos_) return true;
        draw_browser_entry(program_, focus_, previous_pos_, false);
    }
    draw_browser_entry(program_, focus_, settled.position, true);
    program_.dos.set_cursor_shape(dos::CursorShape::hidden);
    previous_focus_ = focus_;
    selection_pos_ = previous_pos_ = settled.position;
    list(focus_).saved_pos = static_cast<int16_t>(settled.position);
    return true;
}

bool FileDialog::accept() {
    // Checked before the cut: on a drive that keeps its own names a long
    // name is refused, never cut to what may be another file's name.
    if (focus_ == FOCUS_NAME_FIELD && refuse_name_not_8_3()) return refresh(RefreshFrom::lists);
    cut_to_8_3(name_field_);
    if (focus_ != FOCUS_NAME_FIELD) name_field_ = browser_entry_name(program_, focus_, selection_pos_);

    std::string directory;
    std::string name;
    PathKind kind = PATH_DIRECTORY;
    if (resolve_path(program_, browser_dir_, name_field_, directory, name, mode_, kind) != 0) {
        // The rejected text (now upper case) becomes the pattern: the file
        // list is then usually empty, and the text stands highlighted.
        beep(program_);
        return refresh(RefreshFrom::lists);
    }
    browser_dir_ = directory;
    name_field_ = name;
    lists_redrawn_by_click_ = event_ == MouseEvent::release && kind != PATH_FILE;
    switch (kind) {
        case PATH_FILE: {
            std::string path = format("%s\\%s", browser_dir_.c_str(), name_field_.c_str());
            normalize_path(path);
            image_path_ = path;
            result_ = 0;
            return false;
        }
        case PATH_DIRECTORY:
            name_field_ = ALL_FILES;
            return refresh(RefreshFrom::directory);
        case PATH_WILDCARD:
            return refresh(RefreshFrom::directory);
    }
    return true;
}

bool FileDialog::refuse_name_not_8_3() {
    std::string typed = name_field_;
    std::string refused = name_not_8_3(program_, browser_dir_, typed);
    if (refused.empty()) return false;
    name_field_ = typed;
    // The window's text is 35 columns wide and the message's first part fills
    // one: a longer name would run past its edge.
    if (refused.size() > SHOWN_NAME_MAX) refused = refused.substr(0, SHOWN_NAME_MAX - 3) + "...";
    report_error(program_, not_8_3_message(refused), ERR_NOT_8_3_NAME);
    return true;
}

// Works out the change of cursor and length first, then applies it and redraws from the cursor on.
// Any key that gets past the length check also ends the highlight, so after an arrow key typing
// inserts, while typing into a highlighted field replaces its text: B typed over *.* leaves just B
// with the cursor at 1.
void FileDialog::edit_name_field(uint8_t key, bool extended, uint8_t scan_code) {
    int cursor_change = 0;
    int length_change = 0;
    const std::size_t length = name_field_.size();
    if (extended) {
        if (scan_code == dos::SCAN_LEFT && cursor_ > 0) cursor_change = -1;
        if (scan_code == dos::SCAN_RIGHT && cursor_ < length) cursor_change = +1;
        if (scan_code == dos::SCAN_DELETE && cursor_ < length) length_change = -1;
        if (scan_code == dos::SCAN_HOME) cursor_change = -static_cast<int>(cursor_);
        if (scan_code == dos::SCAN_END) cursor_change = static_cast<int>(length - cursor_);
    } else if (key == dos::KEY_BACKSPACE) {
        if (cursor_ > 0) {
            // The cursor steps back first, so the common erase below removes the character that
            // stood to its left.
            --cursor_;
            length_change = -1;
        }
    } else {
        // Any other character, control characters too: not filtered, and
        // letters stay as typed until the name is resolved.
        if (highlighted_) {
            name_field_.clear();
            cursor_ = 0;
        }
        if (name_field_.size() == NAME_FIELD_MAX) {
            beep(program_);
            return;
        }
        cursor_change = length_change = +1;
    }

    draw_name_field(false);
    if (length_change > 0) name_field_.insert(cursor_, 1, static_cast<char>(key));
    if (length_change < 0) name_field_.erase(cursor_, 1);
    if (length_change != 0) {
        set_attr(program_, text_attr());
        for (std::size_t i = cursor_; i < name_field_.size(); ++i)
            put_char_at(program_, NAME_COLUMN + static_cast<int>(i), NAME_ROW, static_cast<uint8_t>(name_field_[i]));
        // Blanks the cell the last character leaves after a deletion; after an insertion it falls
        // just behind the text.
        put_char_at(program_, NAME_COLUMN + static_cast<int>(name_field_.size()), NAME_ROW, ' ');
    }
    cursor_ = static_cast<std::size_t>(static_cast<int>(cursor_) + cursor_change);
    place_text_cursor();
}

}  // namespace

// Walks from the last character to the first, turning each 9 into 0 until a lower digit can be
// raised: BACK099.IMG becomes BACK100.IMG. Digits of the extension count too and come first, so
// DISK1.IM2 becomes DISK1.IM3.
bool increment_name_number(std::string& file_name) {
    bool found = false;
    for (std::size_t i = file_name.size(); i-- > 0;) {
        if (!is_digit(file_name[i])) continue;
        found = true;
        if (file_name[i] != '9') {
            ++file_name[i];
            break;
        }
        file_name[i] = '0';  // the carry moves on to the next digit to the left
    }
    return found;
}

int select_image_file(Program& program) {
    BrowserState& browser = program.browser;
    if (browser.browser_dir.empty()) browser.browser_dir = program.startup_dir;
    if (browser.list_store) {
        report_error(program, "Program error", ERR_FILE_DIALOG_ALREADY_OPEN);
        return 1;
    }
    browser.list_store = value_or_report(program, allocate_block(program, LIST_STORE_BYTES));
    if (!browser.list_store) return 1;
    FileDialog dialog(program);
    return dialog.run();
}

}  // namespace vask
