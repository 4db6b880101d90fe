// screen_memory.h -- the screen's shared memory (MIT-SHM), which the library's
// X11 driver shares its picture of the screen with the X server in: made for
// its owner alone (0600), used only where the X server can attach it, and
// given back by every ending, at most once, without a lock. Where it is not
// used, the library draws through a plain image, sent over the connection.
// Where the library does not draw through X11, there is none.
#pragma once

struct _XDisplay;  // Xlib's Display

// How the library's screen reaches the X server.
enum class screen_image { shared_memory, plain };

// Once, before the display mode: asks the X server, on a connection of
// blockca's own, whether it can attach a segment of blockca's, as cairo and
// SDL ask before they use one, and keeps the answer. A plain image
// where it cannot (it sits in another IPC namespace, as in a container or a
// sandbox; it runs as another user; it refuses MIT-SHM), or where no such
// question can be asked (no MIT-SHM, a display that is not local).
void choose_screen_image();
// Sets the answer without asking: for the benchmarks, which time both.
void set_screen_image(screen_image image);

// For the X error handler: whether an error is the answer to that question,
// on its connection, and none of the handler's.
bool is_attach_test_error(_XDisplay *display);

// Marks the screen's segment, if one was made, for removal: it goes once
// neither blockca nor the X server has it attached, however blockca ends
// (SIGKILL too). Call right after set_gfx_mode, by when the server has
// attached it.
void mark_screen_memory_for_removal();

// Every ending's call, from any thread, at once and as often as it comes:
// removes the segment, if it is still there, and any that the library makes
// after it.
void give_back_screen_memory();
