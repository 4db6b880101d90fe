// desktop.cpp -- full screen or a window, from what the X server says it is,
// and the window's class, which desktops know the program by.
//
// Xwayland says so itself, in one of two ways. Recent versions (24.1, in
// Debian 13) offer an X extension named XWAYLAND, and name their RandR outputs
// after the compositor's; older ones (22.1, in Debian 12) have no such
// extension, and name each RandR output XWAYLAND with a number. Xorg and Xvfb
// do neither.
#include "desktop.h"

#include <allegro.h>

#ifdef ALLEGRO_WITH_XWINDOWS
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <xalleg.h>

#include <cstring>

static bool has_xwayland_extension(Display *display)
{
    int opcode, first_event, first_error;
    return XQueryExtension(display, "XWAYLAND", &opcode, &first_event, &first_error);
}

static bool has_xwayland_output(Display *display)
{
    int first_event, first_error;
    if (!XRRQueryExtension(display, &first_event, &first_error))
        return false;
    XRRScreenResources *resources =
        XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    if (resources == nullptr)
        return false;
    const char prefix[] = "XWAYLAND";
    bool found = false;
    for (int i = 0; i < resources->noutput && !found; i++) {
        XRROutputInfo *output = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (output != nullptr) {
            found = std::strncmp(output->name, prefix, sizeof prefix - 1) == 0;
            XRRFreeOutputInfo(output);
        }
    }
    XRRFreeScreenResources(resources);
    return found;
}

// The library has opened the same display already, so this one opens too.
static bool on_xwayland()
{
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    const bool xwayland = has_xwayland_extension(display) || has_xwayland_output(display);
    XCloseDisplay(display);
    return xwayland;
}

void name_window_after_program()
{
    // the library gives the class to the window that it makes while it
    // starts, and never again
    xwin_set_window_name("blockca", "Blockca");
}

#else

static bool on_xwayland() { return false; }

void name_window_after_program() {}

#endif

int display_driver_for_desktop()
{
    const bool driver_configured =
        get_config_id("graphics", "gfx_card", GFX_AUTODETECT) != GFX_AUTODETECT;
    if (!driver_configured && on_xwayland())
        return GFX_AUTODETECT_WINDOWED;
    return GFX_AUTODETECT;
}
