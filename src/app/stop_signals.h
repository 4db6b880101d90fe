// stop_signals.h -- Ctrl-C, kill, a hang-up and quit (stop_signal_set.h) end
// the viewer at any moment, by the same signal, each as the stage it comes in
// wants (stop_signals.cpp), and always within the ending's bound
// (ending_bound.h). A stop signal that was ignored when the program started
// stays ignored.
#pragma once

// First thing in main, before the library starts any thread: from here on a
// thread of the program's own takes every stop signal, and it alone.
void watch_stop_signals();
