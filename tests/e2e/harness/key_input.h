// key_input.h -- keys for the viewer, sent through xdotool (the X server's test
// extension) to whichever display DISPLAY names, as a user's keyboard would.
#pragma once

#include <string>

// The function keys' names, F1 to F5.
extern const char *const function_key_names[5];

void key_down(const std::string &name);
void key_up(const std::string &name);
// Down and up again 5 ms later: a short tap, which may fall between two frames.
void tap_key(const std::string &name);
// Lets every key the viewer knows go up.
void release_all_keys();
