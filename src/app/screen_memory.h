// screen_memory.h -- the screen's shared memory (MIT-SHM), which the library's
// X11 driver shares its picture of the screen with the X server in: made for
// its owner alone (0600), recorded as it is made, and given back by every
// ending, at most once, without a lock. Where the library does not draw through X11, there is none.
#pragma once

// Marks the screen's segment, if one was made, for removal: it goes once
// neither blockca nor the X server has it attached, however blockca ends
// (SIGKILL too). Call right after set_gfx_mode, by when the server has
// attached it.
void mark_screen_memory_for_removal();

// Every ending's call, from any thread, at once and as often as it comes:
// removes the segment, if it is still there, and any that the library makes
// after it.
void give_back_screen_memory();
