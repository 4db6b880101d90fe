// stop_signals.h -- Ctrl-C, kill, hang-up and quit end the viewer at any
// moment, by the same signal, after the library has given the display back
// wherever it had switched the display mode.
#pragma once

// First thing in main, before the library starts any thread: from here on a
// thread of its own takes every stop signal. Until the display is set up, a
// stop signal ends the process at once: there is nothing to give back yet.
void watch_stop_signals(void);

// Call as soon as the library has started, which puts handlers of its own in
// place: the program's own take their place again. A stop signal that came
// while the library started is taken now.
void stop_signals_after_library_start(void);

// Call just before set_gfx_mode. While the library sets the mode, a stop
// signal still ends the process at once unless the mode may have been switched;
// from that point the library returns without waiting, and the signal is left
// to end_if_stopped.
void stop_signals_while_setting_mode(void);

// Call once set_gfx_mode has succeeded: a stop signal now only marks the run
// as ended, and end_if_stopped ends it.
void stop_signals_after_display_set(void);

// Call once the display is back in text mode for a start-up failure: a stop
// signal (even one that came before) ends the process at once again, also
// while a message box waits.
void stop_signals_after_display_closed(void);

// If a stop signal has come, shuts the library down (which gives the display
// back), then ends the process by that signal, as if the program had never
// caught it. Called by the main thread, outside any library call.
void end_if_stopped(void);
