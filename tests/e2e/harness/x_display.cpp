// x_display.cpp -- the test program's display.
#include "x_display.h"

#include <cstdlib>

#include "key_input.h"

// Keeps the process's one test display, made on first use, and clears inherited display variables.
TestDisplay &test_display()
{
    static TestDisplay display;
    return display;
}

void forget_inherited_displays()
{
    for (const char *name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY"})
        unsetenv(name);
}
