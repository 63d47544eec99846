// The behaviour transcripts: every scenario played on its own scripted
// machine, its transcript written to OUTDIR/NAME.txt. Two trees that behave
// alike give directories that `diff -r` finds equal (scripts/transcripts.sh).
//
// Usage: vask_transcripts OUTDIR [NAME...]   the scenarios named, or all
//        vask_transcripts --list             their names and what each plays
// Exits 1 when a scenario ended with another status than it was written for
// (its transcript is written all the same), 2 on a wrong command line.
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include "startup/start_up.h"
#include "startup/verify_mode.h"
#include "transcripts/stage.h"

namespace vask::test::transcripts {

// The extern declaration in stage.h gives this constant external linkage; a const at namespace
// scope would otherwise be private to its own source file.
const FatLayout FLOPPY{};

namespace {

// Joins with single spaces and no quoting: {"c:", "d:"} becomes "c: d:".
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// program() asks for a name just when the action is not ACTION_COPY, so a plain copy is headed
// "vask" with no option.
const char* action_name(ActionCode action) {
    switch (action) {
        case ACTION_COMPARE: return "compare";
        case ACTION_COPY_COMPARE: return "copy-compare";
        default: return "copy";
    }
}

// The program's end when it was not its own: a wait the script did not
// answer, or a fault the machine caught (std::logic_error).
template <typename Play>
int guarded(Transcript& transcript, Play play) {
    // An exception becomes a line of the transcript, so the scenario's file is still written and
    // the scenarios after it still play.
    try {
        return play();
    } catch (const ScriptExhausted& exhausted) {
        // Handlers are tried in order, so this one stands before std::exception to keep its own
        // label.
        transcript.event(std::string("SCRIPT EXHAUSTED: ") + exhausted.what());
    } catch (const std::exception& error) {
        transcript.event(std::string("EXCEPTION: ") + error.what());
    }
    // No exit status a scenario expects should be -1, so that main() reports the mismatch.
    return -1;
}

}  // namespace

// The parameter is empty once moved from, so the body works on machine_. The machine and the
// rescue files keep the address of transcript_, which is why a Stage cannot be copied. The fixed
// clock keeps times in the output equal from run to run.
Stage::Stage(std::unique_ptr<ScriptedMachine> machine) : machine_(std::move(machine)) {
    machine_->set_posix_time(1700000000);  // 2023-11-14 22:13:20 UTC: a map's and an image's time
    machine_->add_directory_drive('E');
    machine_->set_current_drive('E');
    machine_->transcript = &transcript_;
    rescue_files_.transcript = &transcript_;
}

// The machine owns the disk; the reference lets a scenario change sectors or plant faults before
// the program runs.
RamDisk& Stage::volume(char letter, uint8_t seed, DriveSetup setup, const FatLayout& layout) {
    return machine_->add_volume(letter, make_volume(layout, seed), setup);
}

void Stage::image(const std::string& path, uint8_t seed, bool with_checksum_file, const FatLayout& layout) {
    const std::vector<uint8_t> bytes = backup_image(layout, seed);
    machine_->put_file(path, bytes);
    if (!with_checksum_file) return;
    // The digest is taken from the same bytes that were stored, so the checksum file matches its
    // image.
    std::unique_ptr<dos::Sha256Stream> hash = machine_->start_sha256();
    hash->add(bytes.data(), bytes.size());
    machine_->put_checksum_file(path, {dos::ChecksumFileState::present, hash->digest()});
}

void Stage::note(const std::string& text) { transcript_.event("== " + text); }

void Stage::played(const std::string& what, int status) {
    transcript_.event(what + " ended: exit status " + std::to_string(status));
}

// The text built here both heads the run and, through played(), closes it: c: and d: with
// ACTION_COPY_COMPARE give "vask --copy-compare c: d:".
int Stage::program(const std::vector<std::string>& args, ActionCode batch_action, bool rescue, uint8_t retries) {
    std::string what = "vask";
    if (batch_action != ACTION_COPY) what += std::string(" --") + action_name(batch_action);
    if (rescue) what += " --rescue a.map --retries " + std::to_string(retries);
    if (!args.empty()) what += " " + joined(args);
    transcript_.event("== run " + what);
    RescueRequest request;
    // Without rescue the request keeps its defaults, and retries has no effect.
    if (rescue) {
        request.files = &rescue_files_;
        request.retries = retries;
        request.command_line = "vask --rescue a.map";
    }
    const int status = guarded(transcript_, [&] { return run_program(*machine_, args, batch_action, request); });
    played(what, status);
    return status;
}

int Stage::verify(const std::vector<std::string>& names) {
    const std::string what = "vask --verify " + joined(names);
    transcript_.event("== run " + what);
    const int status = guarded(transcript_, [&] { return run_verify(*machine_, names); });
    played(what, status);
    return status;
}

// Call it once, after the last run: it appends to the transcript as it goes. The screen comes
// first, as the program left it.
std::string Stage::finish() {
    transcript_.screen(machine_->screen(), machine_->mouse().pointer_visible());
    // A number above 0 means the program ended before it had used the whole script.
    transcript_.event("== script events left: " + std::to_string(machine_->script_left()));
    transcript_.event("== end state");
    machine_->describe_contents(transcript_);
    // Map and list are printed when the run has left one.
    if (rescue_files_.map) {
        transcript_.event("rescue map");
        transcript_.block(*rescue_files_.map);
    }
    if (rescue_files_.list) {
        transcript_.event("rescue list");
        transcript_.block(*rescue_files_.list);
    }
    return transcript_.text();
}

}  // namespace vask::test::transcripts

int main(int argc, char** argv) {
    using namespace vask::test::transcripts;
    std::vector<Scenario> scenarios = batch_scenarios();
    for (Scenario& scenario : interface_scenarios()) scenarios.push_back(std::move(scenario));

    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--list") {
        for (const Scenario& scenario : scenarios) std::cout << scenario.name << "  " << scenario.what << "\n";
        return 0;
    }
    // This also refuses --list followed by names, which the test above lets through.
    if (args.empty() || args[0].starts_with("-")) {
        std::cerr << "usage: vask_transcripts OUTDIR [NAME...] | --list\n";
        return 2;
    }
    const std::filesystem::path out = args[0];
    const std::set<std::string> chosen(args.begin() + 1, args.end());
    std::filesystem::create_directories(out);

    std::set<std::string> names;
    int status = 0;
    for (const Scenario& scenario : scenarios) {
        // Names are collected before the filter below, so a duplicate is found even when it was
        // not chosen, and the last loop can tell unknown names from skipped ones. Two scenarios of
        // one name would write to the same file.
        if (!names.insert(scenario.name).second) {
            std::cerr << scenario.name << ": two scenarios of this name\n";
            return 2;
        }
        if (!chosen.empty() && chosen.count(scenario.name) == 0) continue;
        // A new Stage for each scenario keeps drives, script and transcript from carrying over.
        Stage stage(scenario.machine ? scenario.machine() : std::make_unique<vask::test::ScriptedMachine>());
        stage.transcript().event("scenario " + scenario.name + ": " + scenario.what);
        const int ended = scenario.play(stage);
        // Written before the status is compared, so a failed scenario leaves its transcript too.
        // Binary mode keeps line ends the same on every platform, and the temporary stream closes
        // with the statement.
        std::ofstream(out / (scenario.name + ".txt"), std::ios::binary) << stage.finish();
        if (ended != scenario.status) {
            std::cerr << scenario.name << ": exit status " << ended << ", written for " << scenario.status << "\n";
            status = 1;
        }
    }
    // Unknown names are reported after the known ones have played, and their status 2 replaces a 1
    // set above.
    for (const std::string& name : chosen) {
        if (names.count(name) == 0) {
            std::cerr << name << ": no such scenario (--list names them)\n";
            status = 2;
        }
    }
    return status;
}
