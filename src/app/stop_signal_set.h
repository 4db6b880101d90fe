// stop_signal_set.h -- the four signals that stop blockca (Ctrl-C, kill, a
// hang-up and quit: SIGINT, SIGTERM, SIGHUP, SIGQUIT), written once for every
// file that handles them, and those of them that the program was started
// with ignored, which stay ignored. Not on Windows, which has no such signals
// for a windowed program.
#pragma once

#include <signal.h>

struct stop_signal {
    int number;
    const char *name;
};
extern const stop_signal stop_signals[4];

sigset_t stop_signal_set();
// Its name ("SIGTERM"), or "a stop signal" for any other number.
const char *stop_signal_name(int number);

// Call once, first thing in main, before anything changes how the signals
// are handled.
void note_stop_signals_ignored_at_start();
bool ignored_at_start(int number);
