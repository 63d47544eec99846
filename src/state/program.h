// Program-wide state: the plain records that live for the whole program.
//
// One Program is made by the entry point (or by a test) over a machine that
// gives the DOS services; every operation takes it by reference. Nothing here
// is global, so a test can start a fresh program on a fresh machine. Each
// record holds one concern; the operations that own a record are the only
// ones that write it (the comments say who).
#pragma once

#include <cstdint>
#include <string>

#include "dos/services.h"
#include "state/browser_state.h"
#include "state/drive_flags.h"
#include "state/menu_state.h"
#include "state/mouse_state.h"
#include "state/options.h"
#include "state/rescue.h"
#include "state/screen_state.h"
#include "state/sides.h"

namespace vask {

struct Program {
    explicit Program(dos::Services& services) : dos(services) {}
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    dos::Services& dos;

    RunOptions options;      // the command line, then the Option items
    Sides sides;             // identification and the dialogs that choose a side
    ActionCode action = ACTION_COPY;
    ScreenState screen;      // screen set-up, the drawing primitives and the exit path
    MouseState mouse;        // the input polls
    MenuState menu;          // the main screen and the event loop
    BrowserState browser;    // the file dialog

    // Start-up.
    std::string startup_dir;  // "C:\\" or "C:\\DIR\\SUB"
    bool critical_handler_installed = false;

    // The drive survey: entries at or above drive_count are absent.
    DriveTable drive_table{};
    uint16_t drive_count = 0;

    // Messages: the text reported with message id 0.
    std::string current_message;

    // The run: set from its first file or sector on (after the confirmation)
    // until it has completed or closed; the break handler's status says
    // whether Ctrl-C stopped it.
    bool run_under_way = false;

    // --rescue: set by the entry point before start-up; off by default.
    RescueRequest rescue;
    // A copy's SHA-256 (the report's, and the checksum file beside an image
    // it writes); off for the machine's user who checks the copy otherwise.
    bool hash_copies = true;
};

}  // namespace vask
