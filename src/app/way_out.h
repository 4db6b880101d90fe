// way_out.h -- every way out of the viewer, and end_viewer, the one way out
// that they all take. The first call fixes how the process ends, its status
// or its signal, as Quake's Host_Shutdown guard does; a later one, from any
// thread, meets it and ends the process at once, as the first would have
// ended it. What each way gives back, says and ends with is the table at the
// top of way_out.cpp.
#pragma once

#include <atomic>

enum class way_out {
    escape,                       // Esc
    close_button,                 // the window's close button
    stop_signal_with_display,     // INT, TERM, HUP or QUIT, acted on by the main thread once
                                  // the display may hold what only it can give back
    stop_signal_without_display,  // one that came while nothing needing the display to give
                                  // back was taken, or while a message box shows
    set_up_failure,               // the mode, the bitmaps, the keyboard or the screen's size
    library_start_failure,        // the library could not start, or has no display
    x_error_at_start_up,          // a request that the X server failed, before the frame loop
    x_error,                      // the same, in the frame loop
    lost_display,                 // the connection to the X server broke
    display_unanswered,           // the display did not let an ending end within the bound
};

// Ends the viewer, from any thread. `message` is shown by the ways out that
// have one, in the box or on stderr as the table says; `signal_number` is the
// signal of the stop signal ways out, which end the process by it.
[[noreturn]] void end_viewer(way_out way, const char *message = nullptr, int signal_number = 0);

// The lost display's way out, for whichever thread meets the broken
// connection: one line names the display.
[[noreturn]] void end_with_lost_display(const char *display_name);

// An ending under way, as its end_viewer call made it.
struct ending {
    way_out way;
    int signal_number;
    const char *message;
    std::atomic<bool> message_given;  // shown, or written, where its way out says
};
// The first ending, once one has begun; null before.
const ending *first_ending();

// What began an ending of that way ("a set-up failure"), for messages; and
// whether its message is one for a box, which no other place shows as it is.
const char *way_out_name(way_out way);
bool has_box_message(way_out way);

// Writes the text on stderr in one call, safe from any thread: a thread that
// ends the viewer may have stopped another in the middle of a stdio call.
void say_on_standard_error(const char *text);
