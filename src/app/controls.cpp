// controls.cpp -- key presses and the close button, latched on the library's
// threads and taken by the frame loop.
//
// The library's input thread can see a key go down and up again between two
// frames, so a short tap may never show in the key array when a frame reads
// it. Its low-level callback hears every press: a key going down sets the
// key's latch, and the frame takes the latch with an atomic exchange, so a
// press is counted exactly once, in this frame or, if it comes after the
// exchange, in the next. While a key is held the callback also hears its
// autorepeats, as presses with no release between them: those set no latch,
// or a held key would act once more after it went up.
#include "controls.h"

#include <allegro.h>

#include <atomic>

static std::atomic<bool> pressed_since_read[KEY_MAX];
static std::atomic<bool> is_down[KEY_MAX];  // as the callback last heard it
static std::atomic<bool> close_requested;

// Runs on the library's input thread: the scancode, with 0x80 added on release.
static void latch_press(int scancode)
{
    const int released = 0x80;
    const int key_code = scancode & ~released;
    if (key_code >= KEY_MAX)
        return;
    const bool going_down = (scancode & released) == 0;
    const bool was_down = is_down[key_code].exchange(going_down);
    if (going_down && !was_down)
        pressed_since_read[key_code].store(true);
}

// Runs on the thread that handles the window's messages.
static void request_close() { close_requested.store(true); }

void watch_controls()
{
    keyboard_lowlevel_callback = latch_press;
    set_close_button_callback(request_close);
}

bool key_acts(int scancode)
{
    // the latch is taken whether or not the key is held, so a press that a held
    // key has already acted on does not act once more after it goes up
    const bool held = key[scancode] != 0;
    const bool pressed = pressed_since_read[scancode].exchange(false);
    return held || pressed;
}

bool close_button_clicked() { return close_requested.load(); }

// The library's own shutdown ends the display before the keyboard. On X11 the
// window's end takes its focus, and on losing the focus the input thread
// releases every key still down through the keyboard driver, which the
// keyboard's removal may have just cleared: a crash at exit, seen with Esc
// and F1 held under arm64 emulation. Removed first, the keyboard leaves no
// key down for the focus loss to release.
void end_controls() { remove_keyboard(); }
