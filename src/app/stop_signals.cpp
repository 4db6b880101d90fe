// stop_signals.cpp -- the stop signals INT, TERM, HUP and QUIT: taken by a
// thread of their own, which ends the process at once while nothing needs
// giving back, and otherwise leaves the ending to the main thread.
//
// The library installs handlers of its own for INT, TERM and QUIT while it
// starts. They run its shutdown inside the handler, or abort when its lock is
// held, which the frame loop holds nearly all the time and start-up holds
// while it waits for its window. So the program's own handler replaces them
// once the library has started, and only one thread ever runs it: the main
// thread blocks the stop signals before the library starts its threads,
// which inherit that, and the watching thread alone takes them, once the
// library has started (one that comes earlier waits for that). The handler
// only writes the signal's number into a pipe, which is async-signal-safe;
// the watching thread reads it there, outside the handler, so it may lock and
// look at the library's state. (A thread waiting in sigwait would need no
// handler, but qemu-user, which runs the other architectures' tests, loses
// some of the signals that such a thread waits for.)
//
// What the watching thread does with a signal depends on how far start-up is:
//   nothing shown   before set_gfx_mode, or back in text mode after a start-up
//                   failure: the process ends at once;
//   setting mode    set_gfx_mode may wait, with no time limit, for a window
//                   manager to map its window, holding the library's lock.
//                   The X11 full-screen driver grabs the keyboard only after
//                   that wait, just before it switches the display mode, and
//                   waits for nothing after the grab. So the thread locks the
//                   X display, which keeps the library from going on, and ends
//                   the process at once if the keyboard is not grabbed yet;
//                   otherwise set_gfx_mode is about to return, and the signal
//                   is left to the main thread;
//   display set     the signal is only recorded. The main thread ends the run
//                   at its next check, between two frames or start-up steps,
//                   where it is inside no library call: the library shuts
//                   down, giving the display mode back, then the process ends
//                   by the same signal.
#include "stop_signals.h"

#include <allegro.h>

#ifdef ALLEGRO_WINDOWS

// Windows sends no such signals to a windowed program, and the library
// installs no handler for them there: nothing to watch.
void watch_stop_signals(void) {}
void stop_signals_after_library_start(void) {}
void stop_signals_while_setting_mode(void) {}
void stop_signals_after_display_set(void) {}
void stop_signals_after_display_closed(void) {}
void end_if_stopped(void) {}

#else

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifdef ALLEGRO_WITH_XWINDOWS
#include <xalleg.h>
#endif

namespace {

const int stop_signal_numbers[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// From the handler to the watching thread: a signal's number, one byte each,
// or library_started once the program's handlers stand.
int signal_pipe[2];
const unsigned char library_started = 0;

enum class start_up_stage { nothing_shown, setting_mode, display_set };

std::mutex stage_lock;  // held while the stage changes, and while a signal is acted on
start_up_stage stage = start_up_stage::nothing_shown;  // under stage_lock
std::atomic<int> received_signal{0};                   // the first stop signal taken, or 0
sigset_t inherited_ignored;  // ignored when the program started: they stay ignored

sigset_t stop_signal_set(void)
{
    sigset_t set;
    sigemptyset(&set);
    for (int number : stop_signal_numbers)
        sigaddset(&set, number);
    return set;
}

// The signal's default action, from this thread: the process ends by it (with
// a core dump for QUIT, where the limit allows).
[[noreturn]] void end_process_by(int signal_number)
{
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, NULL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &only, NULL);
    raise(signal_number);
    _exit(128 + signal_number);  // not reached: the default action ends the process
}

// While set_gfx_mode runs: ends the process if the library cannot have
// switched the display mode yet, and leaves the signal to the main thread if
// it may have.
void end_unless_mode_switched(int signal_number)
{
#ifdef ALLEGRO_WITH_XWINDOWS
    if (_xwin.display == NULL)
        return;                   // not drawing through X11: the main thread ends it
    XLockDisplay(_xwin.display);  // the library makes no X request meanwhile
    if (!_xwin.keyboard_grabbed)
        end_process_by(signal_number);
    XUnlockDisplay(_xwin.display);
#else
    (void)signal_number;
#endif
}

void act_on_stop_signal(int signal_number)
{
    std::lock_guard<std::mutex> hold(stage_lock);
    int none = 0;
    received_signal.compare_exchange_strong(none, signal_number);
    switch (stage) {
    case start_up_stage::nothing_shown:
        end_process_by(signal_number);
    case start_up_stage::setting_mode:
        end_unless_mode_switched(signal_number);
        break;
    case start_up_stage::display_set:
        break;
    }
}

// The program's handler: async-signal-safe, and run only on the watching thread.
void pass_on_signal(int signal_number)
{
    const int saved_errno = errno;
    const unsigned char number = static_cast<unsigned char>(signal_number);
    (void)!write(signal_pipe[1], &number, 1);
    errno = saved_errno;
}

void catch_with_handler(void)
{
    for (int number : stop_signal_numbers) {
        struct sigaction action = {};
        action.sa_handler = sigismember(&inherited_ignored, number) ? SIG_IGN : pass_on_signal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(number, &action, NULL);
    }
}

void *watch(void *)
{
    for (;;) {
        unsigned char number;
        if (read(signal_pipe[0], &number, 1) != 1)
            continue;  // interrupted by the handler itself, or nothing yet
        if (number == library_started) {
            const sigset_t set = stop_signal_set();
            pthread_sigmask(SIG_UNBLOCK, &set, NULL);  // one that came meanwhile arrives now
        } else {
            act_on_stop_signal(number);
        }
    }
}

[[noreturn]] void fail_to_watch(const char *what, int error)
{
    std::fprintf(stderr, "blockca: cannot %s to watch for stop signals: %s\n", what,
                 std::strerror(error));
    std::exit(1);
}

void set_stage(start_up_stage next)
{
    std::lock_guard<std::mutex> hold(stage_lock);
    stage = next;
}

}  // namespace

void watch_stop_signals(void)
{
    // read the dispositions before the library replaces them
    sigemptyset(&inherited_ignored);
    for (int number : stop_signal_numbers) {
        struct sigaction current;
        sigaction(number, NULL, &current);
        if (current.sa_handler == SIG_IGN)
            sigaddset(&inherited_ignored, number);
    }
    const sigset_t set = stop_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, NULL);
    if (pipe2(signal_pipe, O_CLOEXEC) != 0)
        fail_to_watch("open a pipe", errno);
    catch_with_handler();
    pthread_t watcher;
    if (int error = pthread_create(&watcher, NULL, watch, NULL))
        fail_to_watch("start a thread", error);
    pthread_detach(watcher);
}

void stop_signals_after_library_start(void)
{
    catch_with_handler();
    (void)!write(signal_pipe[1], &library_started, 1);
}

void stop_signals_while_setting_mode(void) { set_stage(start_up_stage::setting_mode); }

void stop_signals_after_display_set(void) { set_stage(start_up_stage::display_set); }

void stop_signals_after_display_closed(void)
{
    std::lock_guard<std::mutex> hold(stage_lock);
    stage = start_up_stage::nothing_shown;
    if (int signal_number = received_signal.load())
        end_process_by(signal_number);
    // A message box comes next: the library runs it as a child process of
    // this thread, which inherits its blocked signals and the dispositions
    // that stand. Give it the stop signals' default actions, as a shell would,
    // so that Ctrl-C ends the box too; here the default ends this process at
    // once as well, as the watching thread would.
    for (int number : stop_signal_numbers) {
        struct sigaction action = {};
        action.sa_handler = sigismember(&inherited_ignored, number) ? SIG_IGN : SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(number, &action, NULL);
    }
    const sigset_t set = stop_signal_set();
    pthread_sigmask(SIG_UNBLOCK, &set, NULL);
}

void end_if_stopped(void)
{
    if (int signal_number = received_signal.load()) {
        allegro_exit();
        end_process_by(signal_number);
    }
}

#endif
