// The stage of a behaviour transcript: one scripted machine with its
// transcript, the volumes and images a scenario sets up on it, and the whole
// program played on it as the entry point plays it.
//
// Every scenario runs the program from its start-up (run_program), or the
// image checks (run_verify), so that what a restructuring moves inside the
// program cannot change what a scenario sets up. The script is given by
// waits and by sector transfers (when_waiting, after_transfers), never by a
// count of service calls: a count changes when calls move between the
// program and the machine, and with it the moment a key or a break arrives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "state/program.h"
#include "support/engine_bench.h"
#include "support/memory_rescue_files.h"
#include "support/scripted_machine.h"
#include "support/transcript.h"

namespace vask::test::transcripts {

extern const FatLayout FLOPPY;  // 2,880 sectors: FATs 1..9 and 10..18, root 19..32, data from 33

class Stage {
public:
    explicit Stage(std::unique_ptr<ScriptedMachine> machine = std::make_unique<ScriptedMachine>());
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    ScriptedMachine& machine() { return *machine_; }
    MemoryRescueFiles& rescue_files() { return rescue_files_; }
    Transcript& transcript() { return transcript_; }

    // --- Set-up (not in the transcript: its end state is) -------------------
    // A formatted volume (make_volume) on letter.
    RamDisk& volume(char letter, uint8_t seed, DriveSetup setup = {}, const FatLayout& layout = FLOPPY);
    // The image a batch backup of such a volume writes, at path (an upper-case
    // DOS path on a directory drive), and when asked its checksum file.
    void image(const std::string& path, uint8_t seed, bool with_checksum_file = true,
               const FatLayout& layout = FLOPPY);
    // The interface's scripts: the clock past the first debounce window.
    void interactive() { machine_->set_ticks(100); }
    // A note in the transcript (what the scenario does next).
    void note(const std::string& text);

    // --- The program ---------------------------------------------------------
    // The program with these DOS arguments; batch_action as the host options
    // choose it; rescue: with --rescue (the stage's map and list).
    int program(const std::vector<std::string>& args, ActionCode batch_action = ACTION_COPY, bool rescue = false,
                uint8_t retries = DEFAULT_RESCUE_RETRIES);
    // vask --verify over these names.
    int verify(const std::vector<std::string>& names);

    // The transcript, ended by what is left in the script and the end state.
    std::string finish();

private:
    void played(const std::string& what, int status);

    std::unique_ptr<ScriptedMachine> machine_;
    MemoryRescueFiles rescue_files_;
    Transcript transcript_;
};

struct Scenario {
    std::string name;
    std::string what;
    int status;  // the exit status of its last run; another is a scenario gone stale
    std::function<int(Stage&)> play;
    // The machine it plays on, when not the plain scripted machine.
    std::function<std::unique_ptr<ScriptedMachine>()> machine{};
};

// Runs of a copy, backup, restore, compare, the chunks in flight, the faults,
// the rescue, --create, the checksum files, --verify, batch mode's refusals.
std::vector<Scenario> batch_scenarios();
// The interface: the main screen, its menus and dialogs, GO and the
// questions a run asks there, driven by scripted keys and clicks.
std::vector<Scenario> interface_scenarios();

}  // namespace vask::test::transcripts
