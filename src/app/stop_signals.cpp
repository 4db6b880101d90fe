// stop_signals.cpp -- the stop signals INT, TERM, HUP and QUIT: taken by a
// thread of their own, which ends the process at once while nothing needs
// giving back, and otherwise leaves the ending to the main thread.
//
// The library installs handlers of its own for INT, TERM and QUIT while it
// starts. They run its shutdown inside the handler, or abort when its lock is
// held, which the frame loop holds nearly all the time and start-up holds
// while it waits for its window. So the program's own handler replaces them
// once the library has started, and only one thread ever runs it: the main
// thread blocks the stop signals before the library starts its threads, which
// inherit that, and the watching thread, started once the library has, alone
// unblocks them. The handler only writes the signal's number into a pipe,
// which is async-signal-safe; the watching thread reads it there, outside the
// handler, so it may lock and look at the library's state. (A thread waiting
// in sigwait would need no handler, but qemu-user, which runs the other
// architectures' tests, loses some of the signals that such a thread waits
// for.)
//
// While set_gfx_mode runs, it may wait with no time limit for a window manager
// to map its window, holding the library's lock. The X11 full-screen driver
// grabs the keyboard only after that wait, sets its flag for the grab, and
// only then asks for the display mode. So the watching thread takes the X
// display's lock, which keeps the library from sending any further request (one
// that already waits for its reply may still complete), and reads the flag:
// while it is clear, no mode has been asked for, and the process ends at once.
#include "stop_signals.h"

#include <allegro.h>

#include "controls.h"

#ifdef ALLEGRO_WINDOWS

// Windows sends no such signals to a windowed program, and the library
// installs no handler for them there: nothing to watch.
void hold_stop_signals() {}
void watch_stop_signals() {}
void set_stop_stage(stop_stage) {}
void give_stop_signals_to_message_box() {}
void end_if_stopped() {}

#else

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifdef ALLEGRO_WITH_XWINDOWS
#include <xalleg.h>

// end_unless_mode_switched reads the X11 driver's own state, _xwin, which the
// library's interface does not give, as Allegro 4.4 lays it out (4.4.3 in
// Debian 12, 13 and sid). Nothing else here reads it.
static_assert(ALLEGRO_VERSION == 4 && ALLEGRO_SUB_VERSION == 4,
              "_xwin's layout is Allegro 4.4's: read it again for another version");
#endif

namespace {

const int stop_signal_numbers[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

int signal_pipe[2];  // from the handler to the watching thread: a number, one byte each
// held while the stage changes, and while a signal is acted on
std::mutex stage_lock;
stop_stage stage = stop_stage::nothing_shown;  // under stage_lock
std::atomic<int> received_signal{0};           // the first stop signal taken, or 0
sigset_t inherited_ignored;  // ignored when the program started: they stay ignored
pid_t box_owner = 0;         // this process, once a message box may be forked

sigset_t stop_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int number : stop_signal_numbers)
        sigaddset(&set, number);
    return set;
}

void set_blocked(int how)
{
    const sigset_t set = stop_signal_set();
    pthread_sigmask(how, &set, nullptr);
}

// Every stop signal to `action`, but for those that were ignored at start.
void set_dispositions(void (*action)(int))
{
    for (int number : stop_signal_numbers) {
        struct sigaction disposition = {};
        disposition.sa_handler = sigismember(&inherited_ignored, number) ? SIG_IGN : action;
        disposition.sa_flags = SA_RESTART;
        sigemptyset(&disposition.sa_mask);
        sigaction(number, &disposition, nullptr);
    }
}

// The signal's default action, from this thread: the process ends by it (with
// a core dump for QUIT, where the limit allows).
[[noreturn]] void end_process_by(int signal_number)
{
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);  // not reached: the default action ends the process
}

// While set_gfx_mode runs (see the top of this file): the display connection
// and whether the full screen has grabbed the keyboard, read from _xwin.
void end_unless_mode_switched(int signal_number)
{
#ifdef ALLEGRO_WITH_XWINDOWS
    if (_xwin.display == nullptr)
        return;  // not drawing through X11: the main thread ends it
    XLockDisplay(_xwin.display);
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
    case stop_stage::nothing_shown:
        end_process_by(signal_number);
    case stop_stage::setting_mode:
        end_unless_mode_switched(signal_number);
        break;
    case stop_stage::display_set:
        break;
    }
}

// The program's handler: async-signal-safe, and run only on the watching
// thread. The pipe never blocks it: a byte that finds the pipe full is one of
// a flood, whose first byte is still there.
void pass_on_signal(int signal_number)
{
    const int saved_errno = errno;
    const unsigned char number = static_cast<unsigned char>(signal_number);
    (void)!write(signal_pipe[1], &number, 1);
    errno = saved_errno;
}

void *watch(void *)
{
    set_blocked(SIG_UNBLOCK);  // a signal that came before arrives now
    for (;;) {
        unsigned char number;
        if (read(signal_pipe[0], &number, 1) == 1)
            act_on_stop_signal(number);
    }
}

// Run in the message box's process, between the library's fork and its exec of
// xmessage: the box ends when this process ends, however it ends. A stop
// signal sent to this process alone (kill PID, pkill, a task manager) ends it
// and not the box, which would stay on the screen with no program behind it.
// SIGKILL, since the box inherits the stop signals that this process ignores;
// a box forked by a process that has already ended ends at once.
void end_with_box_owner()
{
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != box_owner)
        _exit(EXIT_FAILURE);
#endif
}

[[noreturn]] void fail_to_watch(const char *what, int error)
{
    std::fprintf(stderr, "blockca: cannot %s to watch for stop signals: %s\n", what,
                 std::strerror(error));
    std::exit(1);
}

}  // namespace

void hold_stop_signals()
{
    // read the dispositions before the library replaces them
    sigemptyset(&inherited_ignored);
    for (int number : stop_signal_numbers) {
        struct sigaction current;
        sigaction(number, nullptr, &current);
        if (current.sa_handler == SIG_IGN)
            sigaddset(&inherited_ignored, number);
    }
    set_blocked(SIG_BLOCK);
}

void watch_stop_signals()
{
    if (pipe2(signal_pipe, O_CLOEXEC) != 0)
        fail_to_watch("open a pipe", errno);
    fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK);
    set_dispositions(pass_on_signal);
    pthread_t watcher;
    if (int error = pthread_create(&watcher, nullptr, watch, nullptr))
        fail_to_watch("start a thread", error);
    pthread_detach(watcher);
}

void set_stop_stage(stop_stage next)
{
    std::lock_guard<std::mutex> hold(stage_lock);
    stage = next;
}

void give_stop_signals_to_message_box()
{
    std::lock_guard<std::mutex> hold(stage_lock);
    stage = stop_stage::nothing_shown;
    if (int signal_number = received_signal.load())
        end_process_by(signal_number);
    // The library runs the box as a child process of this thread, which
    // inherits its blocked signals and the dispositions that stand: the
    // defaults, as a shell gives them, let Ctrl-C end the box, and end this
    // process at once as well, as the watching thread would. A signal to this
    // process alone ends the box through end_with_box_owner.
    box_owner = getpid();
    pthread_atfork(nullptr, nullptr, end_with_box_owner);
    set_dispositions(SIG_DFL);
    set_blocked(SIG_UNBLOCK);
}

void end_if_stopped()
{
    if (int signal_number = received_signal.load()) {
        end_controls();
        allegro_exit();
        end_process_by(signal_number);
    }
}

#endif
