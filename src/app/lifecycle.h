// lifecycle.h -- the viewer's stages, from main's first line to the process's
// end, with the stop signal that waits for the main thread; and its one way
// out, end_viewer: every ending goes through it, gives back what the run has
// taken (taken.h), always in the same order, and ends the process within a
// bound, whatever the display does and whatever other ending meets it.
#pragma once

// The stages, in the order that main goes through them. What a stop signal
// does at each is stop_signals.cpp's.
enum class viewer_stage {
    starting_library,     // up to the display mode's request: nothing taken yet
    setting_mode,         // set_gfx_mode runs: it may grab, switch the display mode, make
                          // the screen's shared memory, and wait with no time limit for a
                          // window manager to map its window
    running,              // the mode is set: the checks after it, the bitmaps, the frames
    showing_message_box,  // an ending's message box waits for its user
    ending,               // end_viewer has begun
};
void enter_stage(viewer_stage stage);
viewer_stage current_stage();

// A stop signal that has come, kept for the main thread: the first one.
void note_stop_signal(int signal_number);
int pending_stop_signal();  // 0 while none has come

// For the main thread, between two frames and right after the display mode
// is set: ends the viewer through end_viewer if a stop signal has come.
void end_if_stopped();

// Every way out of the viewer. What each gives back, says and ends with, and
// how it ends within another ending, is the table at the top of
// lifecycle.cpp.
enum class way_out {
    escape,               // Esc
    close_button,         // the window's close button
    stop_signal,          // INT, TERM, HUP or QUIT, acted on by the main thread
    stop_signal_at_once,  // one that came while only what needs no display was taken,
                          // or while a message box shows
    start_up_failure,     // the mode, the bitmaps, the keyboard or the screen's size
    library_failure,      // the library could not start, or has no display
    lost_display,         // the connection to the X server broke
    display_unanswered,   // the display did not let an ending end within the bound
};

// Ends the viewer, from any thread. The first call begins the ending; a later
// one, from whichever thread, meets it and ends the process at once, as the
// ending would have ended it (see lifecycle.cpp), after its own message.
// `message` is shown by the ways out that have one; `signal_number` is the
// signal of the stop signal ways out, which end the process by it.
[[noreturn]] void end_viewer(way_out way, const char *message = nullptr, int signal_number = 0);

// The lost display's way out, for whichever thread meets the broken
// connection: one line names the display.
[[noreturn]] void end_with_lost_display(const char *display_name);

// Once, first thing in main, after the stop signals are blocked: starts the
// thread that keeps every ending within its bound. From the first call of
// bound_the_ending on, if the process has not ended ENDING_BOUND_SECONDS
// later (a message box's wait for its user left out), that thread ends it:
// as a lost display if the X server has closed the connection, otherwise
// naming the display that did not answer and what stays as it was. Only
// where the library draws through X11: an X server is what can hold an
// ending up, and elsewhere the ending waits on nothing outside the process
// (under Wine, it takes a few seconds).
void start_ending_bound();
void bound_the_ending();  // end_viewer calls it; a stop signal taken, too
constexpr int ENDING_BOUND_SECONDS = 2;
