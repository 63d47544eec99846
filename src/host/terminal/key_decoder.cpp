#include "host/terminal/key_decoder.h"

#include <cstdio>

#include "host/terminal/code_page_437.h"

namespace vask::host::terminal {

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t KEY_BACKSPACE = 0x08;
constexpr uint8_t KEY_DELETE_CHAR = 0x7F;
constexpr uint8_t KEY_ENTER = 0x0D;
constexpr uint8_t KEY_LINE_FEED = 0x0A;
constexpr uint8_t KEY_CTRL_C = 0x03;

// A sequence whose first this many bytes hold no final byte is garbage: it
// is dropped up to and with its final byte, however it was split.
constexpr std::size_t MAX_SEQUENCE_BYTES = 32;

// Mouse report button codes (xterm): the low two bits name the button
// (3: released, in the old form), then modifier bits, motion and wheel.
constexpr int MOUSE_BUTTON_BITS = 0x03;
constexpr int MOUSE_NO_BUTTON = 0x03;
constexpr int MOUSE_MOTION = 0x20;
constexpr int MOUSE_WHEEL = 0x40;      // with the button bits: 0 up, 1 down, 2 and 3 sideways
constexpr int MOUSE_EXTRA_BUTTONS = 0x80;
constexpr int MOUSE_WHEEL_UP = 0;
constexpr int MOUSE_WHEEL_DOWN = 1;
constexpr int OLD_MOUSE_OFFSET = 32;

bool is_parameter_byte(uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool is_intermediate_byte(uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool is_final_byte(uint8_t b) { return b >= 0x40 && b <= 0x7E; }
bool is_digit(uint8_t b) { return b >= '0' && b <= '9'; }

uint8_t byte_at(const std::string& text, std::size_t at) {
    return static_cast<uint8_t>(text[at]);
}

// The scan code of an Alt key, as DOS gives it for Alt and a letter or digit.
uint8_t alt_scan_code(uint8_t c) {
    static constexpr const char* ROWS[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static constexpr uint8_t FIRST_SCAN[] = {0x10, 0x1E, 0x2C};
    const uint8_t lower = (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c - 'A' + 'a') : c;
    for (int row = 0; row < 3; ++row) {
        for (int i = 0; ROWS[row][i] != '\0'; ++i) {
            if (ROWS[row][i] == lower) return static_cast<uint8_t>(FIRST_SCAN[row] + i);
        }
    }
    if (c >= '1' && c <= '9') return static_cast<uint8_t>(0x78 + (c - '1'));
    if (c == '0') return 0x81;
    return 0;
}

// The scan code of a CSI sequence (final byte, first parameter), 0 for one
// that is no key DOS knows.
uint8_t csi_scan_code(uint8_t final_byte, int number) {
    switch (final_byte) {
    case 'A': case 'a': return scan::UP;  // lower case: rxvt with Shift
    case 'B': case 'b': return scan::DOWN;
    case 'C': case 'c': return scan::RIGHT;
    case 'D': case 'd': return scan::LEFT;
    case 'H': return scan::HOME;
    case 'F': return scan::END;
    case 'Z': return scan::SHIFT_TAB;
    case 'P': case 'Q': case 'R': case 'S': return static_cast<uint8_t>(scan::F1 + (final_byte - 'P'));
    case '~': case '^': case '@':  // '^' and '@': rxvt with Ctrl, with Ctrl and Shift
        switch (number) {
        case 1: case 7: return scan::HOME;
        case 2: return scan::INSERT;
        case 3: return scan::DELETE;
        case 4: case 8: return scan::END;
        case 5: return scan::PAGE_UP;
        case 6: return scan::PAGE_DOWN;
        default: break;
        }
        if (number >= 11 && number <= 15) return static_cast<uint8_t>(scan::F1 + (number - 11));
        if (number >= 17 && number <= 21) return static_cast<uint8_t>(scan::F1 + 5 + (number - 17));
        return 0;
    default: return 0;
    }
}

// Numeric parameters separated by ';' (sub-parameters after ':' ignored);
// an empty parameter is 0. Nothing when a parameter is not a number.
std::optional<std::vector<int>> parse_parameters(std::string_view text) {
    std::vector<int> numbers{0};
    bool in_sub_parameter = false;
    for (char c : text) {
        if (c == ';') {
            numbers.push_back(0);
            in_sub_parameter = false;
        } else if (c == ':') {
            in_sub_parameter = true;
        } else if (is_digit(static_cast<uint8_t>(c))) {
            if (in_sub_parameter) continue;
            if (numbers.back() > 100000) return std::nullopt;
            numbers.back() = numbers.back() * 10 + (c - '0');
        } else {
            return std::nullopt;
        }
    }
    return numbers;
}

dos::MouseButton button_of(int code) {
    switch (code & MOUSE_BUTTON_BITS) {
    case 0: return dos::MouseButton::left;
    case 1: return dos::MouseButton::middle;
    case 2: return dos::MouseButton::right;
    default: return dos::MouseButton::none;
    }
}

// The notch a wheel report (MOUSE_WHEEL set) stands for: nothing for the
// sideways wheel, a motion report or a button beyond the wheel's.
std::optional<dos::MouseAction> wheel_notch(int code) {
    if ((code & (MOUSE_MOTION | MOUSE_EXTRA_BUTTONS)) != 0) return std::nullopt;
    switch (code & MOUSE_BUTTON_BITS) {
    case MOUSE_WHEEL_UP: return dos::MouseAction::wheel_up;
    case MOUSE_WHEEL_DOWN: return dos::MouseAction::wheel_down;
    default: return std::nullopt;
    }
}

uint8_t button_bit(dos::MouseButton button) {
    return static_cast<uint8_t>(1u << static_cast<unsigned>(button));
}

}  // namespace

std::string describe(const InputEvent& event) {
    char text[64];
    switch (event.kind) {
    case InputEvent::Kind::key: std::snprintf(text, sizeof text, "key %02Xh", event.code); break;
    case InputEvent::Kind::extended_key: std::snprintf(text, sizeof text, "extended %02Xh", event.code); break;
    case InputEvent::Kind::break_request: std::snprintf(text, sizeof text, "break"); break;
    case InputEvent::Kind::mouse: {
        static constexpr const char* ACTIONS[] = {"press", "release", "move", "wheel-up", "wheel-down"};
        static constexpr const char* BUTTONS[] = {"left", "right", "middle", "none"};
        std::snprintf(text, sizeof text, "mouse %s %s %d,%d", ACTIONS[static_cast<int>(event.mouse.action)],
                      BUTTONS[static_cast<int>(event.mouse.button)], event.mouse.column, event.mouse.row);
        break;
    }
    }
    return text;
}

void KeyDecoder::feed(std::string_view bytes, std::vector<InputEvent>& events) {
    held_.append(bytes);
    while (!held_.empty()) {
        const std::size_t used = decode_one(events);
        if (used == 0) break;
        held_.erase(0, used);
    }
}

std::optional<int> KeyDecoder::pending_timeout_ms() const {
    if (held_.empty()) return std::nullopt;
    return ESCAPE_TIMEOUT_MS;
}

void KeyDecoder::timeout_passed(std::vector<InputEvent>& events) {
    if (held_.size() == 1 && byte_at(held_, 0) == ESC) events.push_back(InputEvent::key(ESC));
    held_.clear();
}

std::size_t KeyDecoder::skip_runaway(std::size_t used) {
    skipping_runaway_ = true;
    return used;
}

std::size_t KeyDecoder::decode_one(std::vector<InputEvent>& events) {
    const uint8_t first = byte_at(held_, 0);
    if (skipping_runaway_) {
        if (is_parameter_byte(first) || is_intermediate_byte(first)) return 1;
        skipping_runaway_ = false;
        if (is_final_byte(first)) return 1;
    }
    if (first == ESC) {
        if (held_.size() < 2) return 0;
        const uint8_t second = byte_at(held_, 1);
        if (second == '[') return decode_control_sequence(events);
        if (second == 'O') return decode_single_shift(events);
        if (const uint8_t alt = alt_scan_code(second); alt != 0) {
            events.push_back(InputEvent::extended_key(alt));
            return 2;
        }
        // Esc before anything else (another Esc, Enter, ...) is a key of its
        // own; what follows is decoded afresh.
        events.push_back(InputEvent::key(ESC));
        return 1;
    }
    switch (first) {
    case KEY_CTRL_C: events.push_back(InputEvent::break_key()); return 1;
    case KEY_DELETE_CHAR: case KEY_BACKSPACE: events.push_back(InputEvent::key(KEY_BACKSPACE)); return 1;
    case KEY_LINE_FEED: events.push_back(InputEvent::key(KEY_ENTER)); return 1;
    case 0x00: events.push_back(InputEvent::extended_key(scan::CTRL_AT)); return 1;
    default: break;
    }
    if (first < 0x80 || !utf8_input_) {
        events.push_back(InputEvent::key(first));
        return 1;
    }
    return decode_utf8(events);
}

std::size_t KeyDecoder::decode_control_sequence(std::vector<InputEvent>& events) {
    if (held_.size() < 3) return 0;
    const uint8_t third = byte_at(held_, 2);
    if (third == '[') {  // the Linux console's F1-F5: ESC [ [ A-E
        if (held_.size() < 4) return 0;
        const uint8_t key = byte_at(held_, 3);
        if (key >= 'A' && key <= 'E') {
            events.push_back(InputEvent::extended_key(static_cast<uint8_t>(scan::F1 + (key - 'A'))));
            return 4;
        }
        return is_final_byte(key) ? 4 : 3;
    }
    if (third == 'M') return decode_old_mouse(events);
    if (third == '<') return decode_sgr_mouse(events);

    std::size_t at = 2;
    while (at < held_.size() && at < MAX_SEQUENCE_BYTES && is_parameter_byte(byte_at(held_, at))) ++at;
    const std::size_t parameters_end = at;
    while (at < held_.size() && at < MAX_SEQUENCE_BYTES && is_intermediate_byte(byte_at(held_, at))) ++at;
    if (at == MAX_SEQUENCE_BYTES) return skip_runaway(at);
    if (at == held_.size()) return 0;
    const uint8_t final_byte = byte_at(held_, at);
    // A byte that cannot be in a sequence cuts it off: what came before is
    // dropped and that byte decoded afresh.
    if (!is_final_byte(final_byte)) return at;

    const std::string_view parameters = std::string_view(held_).substr(2, parameters_end - 2);
    if (parameters_end != at) return at + 1;  // intermediate bytes: no key
    const auto numbers = parse_parameters(parameters);
    if (!numbers) return at + 1;  // private forms ("?", ">"): no key
    const uint8_t scan_code = csi_scan_code(final_byte, numbers->front());
    if (scan_code != 0) events.push_back(InputEvent::extended_key(scan_code));
    return at + 1;
}

std::size_t KeyDecoder::decode_single_shift(std::vector<InputEvent>& events) {
    std::size_t at = 2;
    while (at < held_.size() && at < MAX_SEQUENCE_BYTES && (is_digit(byte_at(held_, at)) || byte_at(held_, at) == ';')) {
        ++at;
    }
    if (at == MAX_SEQUENCE_BYTES) return skip_runaway(at);
    if (at == held_.size()) return 0;
    const uint8_t final_byte = byte_at(held_, at);
    if (!is_final_byte(final_byte)) return at;
    // The application keypad: ESC O j-y are * + , - . / 0-9, ESC O M Enter.
    static constexpr std::string_view KEYPAD = "*+,-./0123456789";
    switch (final_byte) {
    case 'A': events.push_back(InputEvent::extended_key(scan::UP)); break;
    case 'B': events.push_back(InputEvent::extended_key(scan::DOWN)); break;
    case 'C': events.push_back(InputEvent::extended_key(scan::RIGHT)); break;
    case 'D': events.push_back(InputEvent::extended_key(scan::LEFT)); break;
    case 'H': events.push_back(InputEvent::extended_key(scan::HOME)); break;
    case 'F': events.push_back(InputEvent::extended_key(scan::END)); break;
    case 'P': case 'Q': case 'R': case 'S':
        events.push_back(InputEvent::extended_key(static_cast<uint8_t>(scan::F1 + (final_byte - 'P'))));
        break;
    case 'M': events.push_back(InputEvent::key(KEY_ENTER)); break;
    case 'X': events.push_back(InputEvent::key('=')); break;
    default:
        if (final_byte >= 'j' && final_byte <= 'y') {
            events.push_back(InputEvent::key(static_cast<uint8_t>(KEYPAD[final_byte - 'j'])));
        }
        break;
    }
    return at + 1;
}

std::size_t KeyDecoder::decode_old_mouse(std::vector<InputEvent>& events) {
    constexpr std::size_t LENGTH = 6;  // ESC [ M, then button, column and row, each plus 32
    if (held_.size() < LENGTH) return 0;
    const int code = byte_at(held_, 3) - OLD_MOUSE_OFFSET;
    const int column = byte_at(held_, 4) - OLD_MOUSE_OFFSET;
    const int row = byte_at(held_, 5) - OLD_MOUSE_OFFSET;
    if (code < 0 || (code & MOUSE_EXTRA_BUTTONS) != 0) return LENGTH;
    if (code & MOUSE_WHEEL) {
        if (const auto notch = wheel_notch(code)) report_mouse(*notch, dos::MouseButton::none, column, row, events);
    } else if (code & MOUSE_MOTION) {
        report_mouse(dos::MouseAction::move, button_of(code), column, row, events);
    } else if ((code & MOUSE_BUTTON_BITS) == MOUSE_NO_BUTTON) {
        // A release that does not say which button: every button held goes up.
        for (dos::MouseButton button : {dos::MouseButton::left, dos::MouseButton::right, dos::MouseButton::middle}) {
            if (buttons_down_ & button_bit(button)) report_mouse(dos::MouseAction::release, button, column, row, events);
        }
    } else {
        report_mouse(dos::MouseAction::press, button_of(code), column, row, events);
    }
    return LENGTH;
}

std::size_t KeyDecoder::decode_sgr_mouse(std::vector<InputEvent>& events) {
    std::size_t at = 3;
    while (at < held_.size() && at < MAX_SEQUENCE_BYTES && (is_digit(byte_at(held_, at)) || byte_at(held_, at) == ';')) {
        ++at;
    }
    if (at == MAX_SEQUENCE_BYTES) return skip_runaway(at);
    if (at == held_.size()) return 0;
    const uint8_t final_byte = byte_at(held_, at);
    if (final_byte != 'M' && final_byte != 'm') return is_final_byte(final_byte) ? at + 1 : at;
    const auto numbers = parse_parameters(std::string_view(held_).substr(3, at - 3));
    if (!numbers || numbers->size() != 3) return at + 1;
    const int code = (*numbers)[0];
    const int column = (*numbers)[1];
    const int row = (*numbers)[2];
    if ((code & MOUSE_EXTRA_BUTTONS) != 0) return at + 1;
    if (code & MOUSE_WHEEL) {
        // A notch is a press; a terminal that also sends its release ('m')
        // must not turn the wheel twice.
        const auto notch = wheel_notch(code);
        if (notch && final_byte == 'M') report_mouse(*notch, dos::MouseButton::none, column, row, events);
        return at + 1;
    }
    const dos::MouseButton button = button_of(code);
    if (code & MOUSE_MOTION) {
        report_mouse(dos::MouseAction::move, button, column, row, events);
    } else if (button != dos::MouseButton::none) {
        report_mouse(final_byte == 'M' ? dos::MouseAction::press : dos::MouseAction::release, button, column, row,
                     events);
    }
    return at + 1;
}

void KeyDecoder::report_mouse(dos::MouseAction action, dos::MouseButton button, int column, int row,
                              std::vector<InputEvent>& events) {
    if (column < 1 || row < 1) return;  // not a cell: a terminal past the old form's range
    if (button != dos::MouseButton::none) {
        if (action == dos::MouseAction::press) buttons_down_ |= button_bit(button);
        if (action == dos::MouseAction::release) buttons_down_ &= static_cast<uint8_t>(~button_bit(button));
    }
    events.push_back(InputEvent::mouse_report(dos::MouseReport{action, button, column, row}));
}

std::size_t KeyDecoder::decode_utf8(std::vector<InputEvent>& events) {
    const uint8_t lead = byte_at(held_, 0);
    std::size_t length = 0;
    char32_t code_point = 0;
    char32_t smallest = 0;  // below it, the encoding is overlong
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code_point = lead & 0x1F, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code_point = lead & 0x0F, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code_point = lead & 0x07, smallest = 0x10000;
    } else {
        return 1;  // not the start of a character: dropped
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= held_.size()) return 0;
        const uint8_t next = byte_at(held_, i);
        if ((next & 0xC0) != 0x80) return i;  // broken off: the next byte decoded afresh
        code_point = (code_point << 6) | (next & 0x3F);
    }
    if (code_point >= smallest) {
        if (const auto character = unicode_to_cp437(code_point)) events.push_back(InputEvent::key(*character));
    }
    return length;
}

}  // namespace vask::host::terminal
