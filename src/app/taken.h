// taken.h -- the one record of what the run has taken that its ending must
// give back. Each piece is entered by the file that sees it taken, as soon as
// it can be seen, and read by every ending (lifecycle.cpp), from any thread:
// those that end at once, and by a signal, too.
#pragma once

#include <atomic>

struct taken_by_the_run {
    // The full screen's, read from the X11 driver's own state (x11_driver.h).
    // Only the library gives them back, over the display, as it closes the
    // screen (set_gfx_mode with GFX_TEXT); the X server lets go of the grabs
    // by itself once the connection closes, but keeps the display mode.
    std::atomic<bool> display_mode{false};  // switched by XF86VidMode
    std::atomic<bool> grabs{false};         // the keyboard's or the pointer's, or both: the
                                            // keyboard's comes just before the mode's request
    // The System V segment that the screen's picture is shared with the X
    // server in, from its making until it is marked for removal
    // (x11_driver.h): unmarked, it stays in the system once both have let it
    // go, until the next reboot. -1 for none.
    std::atomic<int> screen_memory{-1};
    // A pidfd of the message box's process while the box shows
    // (message_box.h), or -1.
    std::atomic<int> message_box{-1};
};

inline taken_by_the_run taken;
