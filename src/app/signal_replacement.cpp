// signal_replacement.cpp -- blockca's own signal(), which takes the place of
// the C library's for the whole program, the Allegro library's calls
// included: exported on purpose (src/app/CMakeLists.txt), a definition in the
// program comes before the C library's for every caller. It leaves the four
// stop signals (stop_signal_set.h) as they stand, whoever asks to change
// them, and sets every other signal as the C library's signal() does.
//
// Why: the stop signals belong to the thread that watches for them
// (stop_signals.h), which every other thread leaves them to. The library's
// X11 driver puts handlers of its own on them while it starts, through
// signal(); those handlers would run the library's shutdown inside the
// handler, abort when its lock is held, and read through a null pointer
// while the driver loads its modules (SIGINT right after start crashed with
// SIGSEGV in 1 of 20 tries).
//
// So anywhere in blockca, signal(SIGINT, handler) and its like for the other
// three do nothing, and say nothing: a stop signal is acted on in
// stop_signals.cpp, by the stage the viewer is in. sigaction is left as it is.
#include <signal.h>

#include "stop_signal_set.h"

extern "C" __attribute__((visibility("default"))) sighandler_t signal(int signal_number,
                                                                      sighandler_t handler)
{
    struct sigaction wanted = {}, was = {};
    wanted.sa_handler = handler;
    sigemptyset(&wanted.sa_mask);
    wanted.sa_flags = SA_RESTART;
    const sigset_t stops = stop_signal_set();
    const bool stop = sigismember(&stops, signal_number) == 1;
    if (sigaction(signal_number, stop ? nullptr : &wanted, &was) != 0)
        return SIG_ERR;
    return was.sa_handler;
}
