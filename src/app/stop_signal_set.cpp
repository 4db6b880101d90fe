// stop_signal_set.cpp -- the stop signals' list, and those ignored at start.
#include "stop_signal_set.h"

// One table feeds the signal set, the name lookup and the start-up record of ignored signals,
// which ignored_at_start then only reads.
const stop_signal stop_signals[4] = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};

static sigset_t ignored_when_started;

sigset_t stop_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (const stop_signal &s : stop_signals)
        sigaddset(&set, s.number);
    return set;
}

const char *stop_signal_name(int number)
{
    for (const stop_signal &s : stop_signals)
        if (s.number == number)
            return s.name;
    return "a stop signal";
}

void note_stop_signals_ignored_at_start()
{
    sigemptyset(&ignored_when_started);
    for (const stop_signal &s : stop_signals) {
        struct sigaction current;
        // With a null new action, sigaction only reports the current one, so looking changes
        // nothing.
        if (sigaction(s.number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            sigaddset(&ignored_when_started, s.number);
    }
}

// Comparing with 1 makes sigismember's -1, for an invalid number, count as not ignored.
bool ignored_at_start(int number) { return sigismember(&ignored_when_started, number) == 1; }
