// x11_driver.h -- what blockca reads of the Allegro X11 driver's own state,
// which the library's interface does not give: what the full screen has
// taken (the grabs, the display mode), which only the library gives back;
// the display's name and connection; the hold on the display that keeps the
// driver from asking the X server for more; and the end of the driver's
// input before the library shuts down. Where the library does not draw
// through X11, there is nothing to read: nothing is taken, no display is
// named, and there is no input to end.
#pragma once

// As the driver holds them now. The X server lets go of the grabs by itself
// once the connection closes, but keeps the display mode.
bool display_grabbed();        // the keyboard's or the pointer's, or both: the keyboard's
                               // comes just before the mode's request
bool display_mode_switched();  // by XF86VidMode

// After allegro_init: keeps the display's name and its connection, for the
// endings that cannot ask the library (which may be in the middle of closing
// it).
void note_display_connection();

// The display's name, as noted, or "(unnamed)"; and the same fallback for a
// name that Xlib gave.
const char *display_name();
const char *display_name_or_unnamed(const char *name);

// Whether the X server has closed the noted connection: it has gone, and
// cannot be waiting to answer.
bool display_connection_closed();

// Holds the display (XLockDisplay), so that no other thread sends it a
// request from now on; a request that already waits for its answer may still
// get it. False, holding nothing, where there is no display to hold. May wait
// while another thread is in the middle of sending a request.
bool hold_display();
void let_go_of_display();

// From now on the library's input thread takes no X event. Call once the
// display is given back, right before allegro_exit: see x11_driver.cpp.
void end_library_input();
