// no_keyboard.cpp -- preloaded into blockca by the end-to-end tests: makes
// install_keyboard fail, as it does where no keyboard driver can start.
#include <allegro.h>

extern "C" int install_keyboard() { return -1; }
