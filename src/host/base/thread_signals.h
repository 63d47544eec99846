// Threads of the Linux layer take no signals: every signal stays with the
// thread that serves them (the program's own), whose handlers only set flags.
#pragma once

#include <signal.h>

namespace vask::host {

// While it lives, the calling thread holds back every signal, so that the
// threads it starts inherit a mask that takes none. The caller's mask is
// given back however the scope ends, a thread that could not start included.
class SignalsHeldBack {
public:
    SignalsHeldBack() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous_);
    }
    ~SignalsHeldBack() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeldBack(const SignalsHeldBack&) = delete;
    SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;

private:
    sigset_t previous_{};
};

}  // namespace vask::host
