// controls.h -- what drives the viewer: its keys, each held now or pressed
// since the frame before (a tap that the key array alone would never show),
// and the close button of its window.
#pragma once

// Records every key press from here on, as the library's input thread sees
// it, and a click on the window's close button. Call once the keyboard is
// installed.
void watch_controls();

// Whether the frame acts on the key (a KEY_ constant): it is held, or it went
// down since the last call for it. Each press is taken once; the repeats that
// a held key sends are not presses.
bool key_acts(int scancode);

// Whether the close button of the viewer's window has been clicked: the run
// then ends as on Esc.
bool close_button_clicked();

// Removes the keyboard, while the display is still up: the first step of
// every way out that gives the display back (end_viewer).
void end_controls();
