// desktop.h -- how the viewer asks for its display on the desktop it meets:
// full screen where the desktop lets a full-screen program have the keyboard,
// a window where it does not; and the name that desktops give its window.
#pragma once

// Names the window's class (X11's WM_CLASS) "blockca", "Blockca": desktops
// match it to the menu entry's StartupWMClass, and show the entry's name and
// icon for the window. The library's own class, "Allegro", is every Allegro
// program's. Call before the library starts, which makes the window. Does
// nothing where the library does not draw through X11.
void name_window_after_program();

// The graphics driver to ask set_gfx_mode for. GFX_AUTODETECT, unless the X
// server is Xwayland: the library's full screen there grabs the keyboard on a
// root window that the Wayland compositor never gives keys to, and the
// compositor stretches the emulated mode over the whole output. There a
// window (GFX_AUTODETECT_WINDOWED) gets the keys and keeps the picture's
// shape. A driver that allegro.cfg names ("gfx_card") is left to the library.
int display_driver_for_desktop();
