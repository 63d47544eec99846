// Identification as the user meets it: the insert-disk prompt of the
// interface or of the console, and the report of what fails.
#pragma once

#include "state/program.h"
#include "volume/drive_table.h"

namespace vask {

// The interface draws the prompt in its window over the screen; batch mode
// writes it as a line, erased once the disk is in. Any key or a left click
// goes on, Esc or a right click cancels. A drive still without its disk is
// reported ("Fail to access drive %c:", 201); so is a cancel in batch mode
// (Esc, also the end of input): a batch run cannot go on without the drive.
class InsertDiskPrompt final : public DiskPrompt {
public:
    explicit InsertDiskPrompt(Program& program) : program_(program) {}
    bool insert_disk(int drive) override;

private:
    Program& program_;
};

// identify_source and identify_target with that prompt, reporting the failure.
void identify_source_or_report(Program& program);
void identify_target_or_report(Program& program);

// The checks before a run (volume/validate.h), reporting the refusal: 0 when
// the run may start, 1 after the report or when the user aborts at the
// question about a removable source disk that has been changed.
int check_run(Program& program);

}  // namespace vask
