// stop_signals.cpp -- the stop signals, taken by a thread of their own with
// sigwait, and acted on by the stage that the viewer is in (lifecycle.h):
//   starting_library: the process ends at once, by the signal;
//   setting_mode: at once too, unless the display mode may have been asked
//     for already (below); then as while running;
//   running, ending: the main thread ends the run between two frames, giving
//     the display back (end_if_stopped). If the process has not ended
//     GIVE_BACK_SECONDS later, the display leaves the main thread no way to:
//     its X server does not answer. The watching thread then ends the process
//     itself, naming what it could not give back.
//
// Every thread blocks them, from main's first line on: the threads that the
// library starts inherit that, and block every signal themselves anyway. So
// no handler ever runs for them. The library's X11 driver would put handlers
// of its own in place while it starts (through signal(), below), which run
// its shutdown inside the handler, abort when its lock is held, and read
// through a null pointer while the driver loads its modules.
//
// While set_gfx_mode runs, it may wait with no time limit for a window
// manager to map its window. The X11 full-screen driver grabs the keyboard
// only after that wait, sets its flag for the grab, and only then asks for the
// display mode. So the watching thread takes the X display's lock, which keeps
// the library from sending any further request (one that already waits for its
// reply may still complete), and reads the flag: while it is clear, no mode
// has been asked for, and the process ends at once.
#include "stop_signals.h"

#include <allegro.h>

#include "lifecycle.h"

#ifdef ALLEGRO_WINDOWS

// Windows sends no such signals to a windowed program: nothing to watch.
void watch_stop_signals() {}
void end_if_stopped() {}
void give_stop_signals_to_message_box() {}
void end_process_by(int) { std::abort(); }

#else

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

#ifdef ALLEGRO_WITH_XWINDOWS
#include <xalleg.h>

// The watching thread reads the X11 driver's own state, _xwin, which the
// library's interface does not give, as Allegro 4.4 lays it out (4.4.3 in
// Debian 12, 13 and sid). Nothing else here reads it.
static_assert(ALLEGRO_VERSION == 4 && ALLEGRO_SUB_VERSION == 4,
              "_xwin's layout is Allegro 4.4's: read it again for another version");
#endif

namespace {

struct stop_signal {
    int number;
    const char *name;
};
const stop_signal stop_signals[] = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};

// How long the main thread has to give the display back once a stop signal
// has come; a normal ending takes a few milliseconds.
const unsigned GIVE_BACK_SECONDS = 2;

std::atomic<int> received_signal{0};    // the first stop signal taken, or 0
std::atomic<bool> box_has_them{false};  // a message box shows: they end the process as they come
sigset_t inherited_ignored;             // ignored when the program started: they stay ignored
pid_t box_owner = 0;                    // this process, once a message box may be forked

sigset_t stop_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (const stop_signal &s : stop_signals)
        sigaddset(&set, s.number);
    return set;
}

const char *signal_name(int number)
{
    for (const stop_signal &s : stop_signals)
        if (s.number == number)
            return s.name;
    return "a stop signal";
}

// While set_gfx_mode runs (see the top of this file): ends the process at
// once unless the X11 full screen has grabbed the keyboard, and so may have
// asked for the display mode.
void end_unless_mode_asked_for(int signal_number)
{
#ifdef ALLEGRO_WITH_XWINDOWS
    if (_xwin.display == nullptr)
        return;  // not drawing through X11: the main thread ends it
    XLockDisplay(_xwin.display);
    if (!_xwin.keyboard_grabbed)
        end_viewer(way_out::stop_signal_at_once, nullptr, signal_number);
    XUnlockDisplay(_xwin.display);
#else
    (void)signal_number;
#endif
}

// What stays once the process ends without giving the display back: read
// without the display's lock, which the stuck main thread may hold.
void end_unanswered(int signal_number)
{
    char message[640];
#ifdef ALLEGRO_WITH_XWINDOWS
    const char *name = _xwin.display != nullptr ? DisplayString(_xwin.display) : nullptr;
    const bool mode_switched = _xwin.mode_switched != 0;
#else
    const char *name = nullptr;
    const bool mode_switched = false;
#endif
    int length = std::snprintf(
        message, sizeof message,
        "blockca: the X display %s did not answer within %u s of %s: ending without it\n",
        name != nullptr && name[0] != '\0' ? name : "(unnamed)", GIVE_BACK_SECONDS,
        signal_name(signal_number));
    if (mode_switched && length > 0 && std::size_t(length) < sizeof message)
        std::snprintf(message + length, sizeof message - length,
                      "blockca: its display mode stays at %d x %d: xrandr -s 0, a plain xrandr, "
                      "or blockca started again and ended with Esc brings the desktop's own "
                      "back\n",
                      SCREEN_W, SCREEN_H);
    end_viewer(way_out::stop_signal_unanswered, message, signal_number);
}

void act_on_stop_signal(int signal_number)
{
    // received_signal first, box_has_them then, and the reverse in
    // give_stop_signals_to_message_box: one of the two sees the other's
    int none = 0;
    received_signal.compare_exchange_strong(none, signal_number);
    if (box_has_them.load())
        end_process_by(signal_number);
    switch (current_stage()) {
    case viewer_stage::starting_library:
        end_viewer(way_out::stop_signal_at_once, nullptr, signal_number);
    case viewer_stage::setting_mode:
        end_unless_mode_asked_for(signal_number);
        break;
    case viewer_stage::running:
    case viewer_stage::ending:
        break;
    }
    // the main thread gives the display back and ends the process meanwhile,
    // unless its display leaves it no way to
    sleep(GIVE_BACK_SECONDS);
    end_unanswered(received_signal.load());
}

void *watch(void *)
{
    const sigset_t set = stop_signal_set();
    for (;;) {
        int number;
        if (sigwait(&set, &number) == 0 && !sigismember(&inherited_ignored, number))
            act_on_stop_signal(number);
    }
}

// Run in the message box's process, between the library's fork and its exec of
// xmessage. The box takes the stop signals as a shell would give them: Ctrl-C
// ends it. And it ends when this process ends, however it ends: a stop signal
// sent to this process alone (kill PID, pkill, a task manager) ends this
// process and not the box, which would stay on the screen with no program
// behind it. SIGKILL, since the box may ignore the stop signals, as this
// process does those it was started with ignored; a box forked by a process
// that has already ended ends at once.
void start_box_process()
{
    for (const stop_signal &s : stop_signals) {
        struct sigaction disposition = {};
        disposition.sa_handler = sigismember(&inherited_ignored, s.number) ? SIG_IGN : SIG_DFL;
        sigemptyset(&disposition.sa_mask);
        sigaction(s.number, &disposition, nullptr);
    }
    const sigset_t set = stop_signal_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != box_owner)
        _exit(EXIT_FAILURE);
#endif
}

// Without its watching thread the program could not be stopped: it says so,
// before the library has started anything.
[[noreturn]] void fail_to_watch(int error)
{
    std::fprintf(stderr, "blockca: cannot start a thread to watch for stop signals: %s\n",
                 std::strerror(error));
    std::exit(1);
}

}  // namespace

void watch_stop_signals()
{
    sigemptyset(&inherited_ignored);
    for (const stop_signal &s : stop_signals) {
        struct sigaction current;
        sigaction(s.number, nullptr, &current);
        if (current.sa_handler == SIG_IGN)
            sigaddset(&inherited_ignored, s.number);
    }
    const sigset_t set = stop_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_t watcher;
    if (int error = pthread_create(&watcher, nullptr, watch, nullptr))
        fail_to_watch(error);
    pthread_detach(watcher);
}

void end_if_stopped()
{
    if (int signal_number = received_signal.load())
        end_viewer(way_out::stop_signal, nullptr, signal_number);
}

void give_stop_signals_to_message_box()
{
    // The watching thread stays the one thread that takes them, and ends the
    // process as one comes. A second thread that took them too would race it
    // for the signal that the process ends by: under qemu-user, whose ending
    // sends that signal to the process again, the watching thread took it, and
    // the process hung, half ended.
    box_owner = getpid();
    pthread_atfork(nullptr, nullptr, start_box_process);
    box_has_them.store(true);
    if (int signal_number = received_signal.load())
        end_process_by(signal_number);
}

// The library sets every handler of its own through signal(), and a
// definition in the program comes before the C library's for the library's
// calls too. This one leaves the stop signals as they stand, whoever asks,
// and sets every other signal as the C library's signal() does.
extern "C" sighandler_t signal(int signal_number, sighandler_t handler)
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

void end_process_by(int signal_number)
{
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);  // not reached: the default action ends the process
}

#endif
