// stop_signals.h -- Ctrl-C, kill, hang-up and quit end the viewer at any
// moment, by the same signal, after the library has given the display back
// wherever it had switched the display mode.
#pragma once

// First thing in main, before the library starts any thread: the stop signals
// are held back from every thread until watch_stop_signals. One that comes
// while the library starts waits for that: with a DISPLAY that names an X
// server out of reach, as long as the library waits to connect.
void hold_stop_signals();

// Call as soon as the library has started, which puts handlers of its own in
// place: from here on a thread of its own takes every stop signal, one that
// came meanwhile first.
void watch_stop_signals();

// How far start-up is, which decides what a stop signal does.
enum class stop_stage {
    nothing_shown,  // the process ends at once: there is nothing to give back
    setting_mode,   // set_gfx_mode runs: the process ends at once unless the
                    // library may have switched the display mode already
    display_set,    // the signal is only recorded, and end_if_stopped ends the run
};
void set_stop_stage(stop_stage stage);

// For a start-up failure's message box, once the display is back in text
// mode: ends the process at once by a stop signal that has come; otherwise
// gives the stop signals their default actions from here on, so that one ends
// the process, and the box, whose program the library starts, with it: sent
// to the process group (Ctrl-C) or to this process alone (kill PID).
void give_stop_signals_to_message_box();

// If a stop signal has come, shuts the library down (which gives the display
// back), then ends the process by that signal, as if the program had never
// caught it. Called by the main thread, outside any library call.
void end_if_stopped();
