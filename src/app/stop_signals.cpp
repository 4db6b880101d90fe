// stop_signals.cpp -- the stop signals INT, TERM, HUP and QUIT: caught as a
// mark that the frame loop reads, then re-raised once the library is down.
//
// The library's own handlers for INT, TERM and QUIT run its shutdown inside
// the handler, or abort when its display lock is held, which the frame loop
// holds nearly all the time. So the program replaces them with a handler that
// only records the signal, and ends the run itself from the frame loop.
#include "stop_signals.h"

#include <allegro.h>

#include <cstdlib>

#ifdef ALLEGRO_WINDOWS

// Windows sends no such signals to a windowed program, and the library
// installs no handler for them there: nothing to catch.
void hold_stop_signals(void) {}
void catch_stop_signals(void) {}
int stop_signal_received(void) { return 0; }
void end_by_signal(int signal_number) { std::exit(128 + signal_number); }

#else

#include <signal.h>
#include <unistd.h>

#include <csignal>

static const int stop_signal_numbers[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

static volatile std::sig_atomic_t received_signal;
static bool inherited_ignored[sizeof stop_signal_numbers / sizeof stop_signal_numbers[0]];

static void record_signal(int signal_number) { received_signal = signal_number; }

static sigset_t stop_signal_set(void)
{
    sigset_t set;
    sigemptyset(&set);
    for (int number : stop_signal_numbers)
        sigaddset(&set, number);
    return set;
}

void hold_stop_signals(void)
{
    // read the dispositions before the library replaces them
    for (std::size_t i = 0; i < sizeof stop_signal_numbers / sizeof stop_signal_numbers[0]; i++) {
        struct sigaction current;
        sigaction(stop_signal_numbers[i], NULL, &current);
        inherited_ignored[i] = current.sa_handler == SIG_IGN;
    }
    // blocked, a signal waits until catch_stop_signals; the library's threads,
    // started meanwhile, keep it blocked and never receive it
    sigset_t set = stop_signal_set();
    sigprocmask(SIG_BLOCK, &set, NULL);
}

void catch_stop_signals(void)
{
    for (std::size_t i = 0; i < sizeof stop_signal_numbers / sizeof stop_signal_numbers[0]; i++) {
        struct sigaction action = {};
        action.sa_handler = inherited_ignored[i] ? SIG_IGN : record_signal;
        action.sa_flags = SA_RESTART;  // the library's waits go on undisturbed
        sigemptyset(&action.sa_mask);
        sigaction(stop_signal_numbers[i], &action, NULL);
    }
    sigset_t set = stop_signal_set();
    sigprocmask(SIG_UNBLOCK, &set, NULL);
}

int stop_signal_received(void) { return received_signal; }

void end_by_signal(int signal_number)
{
    allegro_exit();
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
    _exit(128 + signal_number);  // not reached: the default action ends the process
}

#endif
