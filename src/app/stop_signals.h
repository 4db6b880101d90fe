// stop_signals.h -- Ctrl-C, kill, hang-up and quit end the viewer between two
// frames, after the library has shut down, by the same signal.
#pragma once

// Holds the stop signals back while the library starts, which would otherwise
// install handlers of its own for some of them. Call first thing in main.
void hold_stop_signals(void);

// Once the library has started: a stop signal now only marks the run as ended.
// A stop signal that the program inherited as ignored stays ignored.
void catch_stop_signals(void);

// The stop signal received so far, or 0.
int stop_signal_received(void);

// Shuts the library down (closing the display), then ends the process by the
// given signal's default action, as if the library had never caught it.
[[noreturn]] void end_by_signal(int signal_number);
