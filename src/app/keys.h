// keys.h -- the keys a frame acts on: each key held now, or pressed and let go
// again since the frame before, which the key array alone would never show.
#pragma once

// Records every key press from here on, as the library's input thread sees it.
// Call once the keyboard is installed.
void latch_key_presses(void);

// Whether the frame acts on the key (a KEY_ constant): it is held, or it was
// pressed since the last call for it. Each press is taken once.
bool key_acts(int scancode);
