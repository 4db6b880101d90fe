// stop_signals.cpp -- the thread that takes the stop signals with sigwait,
// and what a stop signal does at each stage of the run.
//
// Every thread blocks them, from main's first line on: the threads that the
// library starts inherit that, and block every signal themselves anyway. So
// no handler ever runs for them, and the library's own are kept off them
// (signal_replacement.cpp).
#include "stop_signals.h"

#include <allegro.h>

#ifdef ALLEGRO_WINDOWS

// Windows sends no such signals to a windowed program: nothing to watch.
void watch_stop_signals() {}

#else

#include <pthread.h>

#include "ending_bound.h"
#include "own_threads.h"
#include "stage.h"
#include "stop_signal_set.h"
#include "way_out.h"
#include "x11_driver.h"

namespace {

// While set_gfx_mode runs, it may wait with no time limit for a window
// manager to map its window. The X11 full screen grabs the keyboard only
// after that wait, and only then asks for the display mode; the window asks
// for none. Held, the display takes no further request: if nothing is
// grabbed by then, no mode has been asked for, and nothing that needs the
// display to give back has been taken. The process then ends at once, giving
// back what needs no display (the screen's shared memory, in a window).
void end_at_once_unless_mode_asked_for(int signal_number)
{
    if (!hold_display())
        return;  // no X display yet: the main thread ends it once the mode is set
    if (!display_grabbed())
        end_viewer(way_out::stop_signal_without_display, nullptr, signal_number);
    let_go_of_display();
}

// What a stop signal does at each stage, in viewer_stage's order:
//   starting_library: the process ends at once, by the signal: nothing has
//     been taken yet;
//   setting_mode: the same, unless the display mode may have been asked for
//     (end_at_once_unless_mode_asked_for); then as while running;
//   setting_up, running: the main thread ends the run at its next look,
//     right after the mode is set or between two frames, giving the display
//     back (main.cpp);
//   showing_message_box: the process ends at once, by the signal, and the
//     box with it: the signal is the user's answer to it;
//   ending: the ending under way goes on.
// Wherever the process does not end at once, the ending's bound runs from
// the moment the signal is taken.
void act_on_stop_signal(int signal_number)
{
    const viewer_stage stage = note_stop_signal(signal_number);
    bound_the_ending();
    switch (stage) {
    case viewer_stage::starting_library:
        end_viewer(way_out::stop_signal_without_display, nullptr, signal_number);
    case viewer_stage::setting_mode:
        end_at_once_unless_mode_asked_for(signal_number);
        break;
    case viewer_stage::setting_up:
    case viewer_stage::running:
        break;
    case viewer_stage::showing_message_box:
        end_viewer(way_out::stop_signal_without_display, nullptr, signal_number);
    case viewer_stage::ending:
        break;
    }
}

// Takes stop signals until it has acted on one: the process then ends, by
// that signal or within the ending's bound, and a later one changes nothing
// (a message box that the ending shows acts on the one taken). It must then
// take no more: a thread waiting in sigwait would take the signal that the
// process ends by, which qemu-user, ending a guest by its signal, sends to
// the process once more; the process then hung, half ended (SIGQUIT in the
// frame loop, 2 of 5 tries under sid's qemu-aarch64).
void *watch(void *)
{
    const sigset_t set = stop_signal_set();
    for (;;) {
        int number;
        if (sigwait(&set, &number) == 0 && !ignored_at_start(number)) {
            act_on_stop_signal(number);
            return nullptr;
        }
    }
}

}  // namespace

void watch_stop_signals()
{
    note_stop_signals_ignored_at_start();
    const sigset_t set = stop_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    start_own_thread(watch, "to watch for stop signals");
}

#endif
