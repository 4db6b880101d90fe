// lifecycle.h -- the viewer's stages, from main's first line to the process's
// end, and its one way out: every ending goes through end_viewer, which gives
// back what the run has taken, always in the same order.
#pragma once

// The stages, in the order that main goes through them. A stop signal acts on
// the stage it finds (stop_signals.h).
enum class viewer_stage {
    starting_library,  // up to the display mode's request: nothing to give back yet
    setting_mode,      // set_gfx_mode runs; it may switch the display mode, and may
                       // wait with no time limit for a window manager to map its window
    running,           // the mode is set: the checks after it, the bitmaps, the frames
    ending,            // end_viewer has begun
};
void enter_stage(viewer_stage stage);
viewer_stage current_stage();

// Call once the display mode is set. The library keeps the screen's picture
// in memory that it shares with the X server, and marks that memory for
// removal only when it shuts down: an ending without the shutdown (a lost
// display, one that does not answer, SIGKILL) would leave it in the system
// for good. Marked now, once the server has attached it, it goes as soon as
// neither uses it, however the process ends. Does nothing where the library
// shares no memory with a display.
void free_screen_memory_at_any_end();

// Every way out of the viewer. What each gives back, says and ends with is the
// table at the top of lifecycle.cpp.
enum class way_out {
    escape,                  // Esc
    close_button,            // the window's close button
    stop_signal,             // INT, TERM, HUP or QUIT, acted on between two frames
    stop_signal_at_once,     // one that came while there was nothing to give back
    stop_signal_unanswered,  // one that the display left no way to act on in time
    start_up_failure,        // the mode, the bitmaps, the keyboard or the screen's size
    library_failure,         // the library could not start, or has no display
    lost_display,            // the connection to the X server broke
};

// Ends the viewer, from any thread: the first call ends it, and a later one
// waits for that, but for stop_signal_unanswered, which ends it at once.
// `message` is shown by the ways out that have one; `signal_number` is the
// signal of the stop_signal ways out, which end the process by it.
[[noreturn]] void end_viewer(way_out way, const char *message = nullptr, int signal_number = 0);
