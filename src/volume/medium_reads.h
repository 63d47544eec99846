// Reads of a drive that come from the medium while a MediumReads lives (a
// retry must not meet a cache), and ordinary reads again on every way out,
// a throwing call included.
#pragma once

#include <cstdint>

#include "state/program.h"

namespace vask {

class MediumReads {
public:
    MediumReads(Program& program, uint8_t drive_index) : program_(program), drive_index_(drive_index) {
        program_.dos.set_medium_reads(drive_index_, true);
    }
    ~MediumReads() {
        try {
            program_.dos.set_medium_reads(drive_index_, false);
        } catch (...) {
            // the program is ending (a second Ctrl-C): the reads end with it
        }
    }
    MediumReads(const MediumReads&) = delete;
    MediumReads& operator=(const MediumReads&) = delete;

private:
    Program& program_;
    const uint8_t drive_index_;
};

}  // namespace vask
