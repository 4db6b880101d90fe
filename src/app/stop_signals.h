// stop_signals.h -- Ctrl-C, kill, hang-up and quit (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) end the viewer at any moment, by the same signal: at once while
// nothing needs giving back, otherwise through end_viewer, which gives the
// display mode back first. Where the display leaves no way to do that within
// a few seconds (its X server does not answer), the viewer names what it
// could not give back and ends all the same. A stop signal that was ignored
// when the program started stays ignored.
#pragma once

// First thing in main, before the library starts any thread: from here on a
// thread of the program's own takes every stop signal.
void watch_stop_signals();

// For the main thread, between two frames and whenever the display mode may
// have been set: ends the viewer through end_viewer if a stop signal has come.
void end_if_stopped();

// For end_viewer, before a message box: from here on a stop signal ends the
// process at once by that signal (one that has come already, now), and the
// box, whose program the library starts, with it: sent to the process group
// (Ctrl-C) or to this process alone (kill PID).
void give_stop_signals_to_message_box();

// The signal's default action, taken from the calling thread: the process
// ends by it (with a core dump for SIGQUIT, where the limit allows).
[[noreturn]] void end_process_by(int signal_number);
