// keys.cpp -- key presses latched on the library's input thread, taken by the
// frame loop.
//
// The library's input thread can see a key go down and up again between two
// frames, so a short tap may never show in the key array when a frame reads
// it. Its low-level callback hears every press: each one sets the key's latch,
// and the frame takes the latch with an atomic exchange, so a press is counted
// exactly once, in this frame or, if it comes after the exchange, in the next.
#include "keys.h"

#include <allegro.h>

#include <atomic>

static std::atomic<bool> pressed_since_read[KEY_MAX];

// Runs on the library's input thread: the scancode, with 0x80 added on release.
static void latch_press(int scancode)
{
    const int released = 0x80;
    if ((scancode & released) == 0 && scancode < KEY_MAX)
        pressed_since_read[scancode].store(true);
}

void latch_key_presses(void) { keyboard_lowlevel_callback = latch_press; }

bool key_acts(int scancode)
{
    // the latch is taken whether or not the key is held, so a press that a held
    // key has already acted on does not act once more after it goes up
    const bool held = key[scancode] != 0;
    const bool pressed = pressed_since_read[scancode].exchange(false);
    return held || pressed;
}
