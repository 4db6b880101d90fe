// x11_driver.h -- what blockca reads of the Allegro X11 driver's own state,
// which the library's interface does not give: what the driver has taken
// (the grabs, the display mode, the screen's shared memory), entered in the
// record of the run (taken.h); the display's name and connection; and the
// hold on the display that keeps the driver from asking the X server for
// more. Where the library does not draw through X11, there is nothing to
// read: nothing is entered, and no display is named.
#pragma once

// Enters in the record the grabs and the display mode as the driver holds
// them now: right after set_gfx_mode, and whenever an ending needs to know.
void record_display_state();

// Marks the screen's shared memory, if the record holds it, for removal: it
// goes once neither blockca nor the X server uses it, however blockca ends
// (SIGKILL too). Call right after set_gfx_mode, by when the server has
// attached it, and in every ending, which may come while set_gfx_mode still
// runs. The record holds it from the moment the driver makes it.
void mark_screen_memory_for_removal();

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
