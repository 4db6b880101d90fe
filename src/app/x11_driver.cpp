// x11_driver.cpp -- the X11 driver's state, _xwin, read in this file alone,
// and the driver's input handler, set in this file alone.
//
// allegro_exit runs the library's exit functions (its configuration's
// clean-up among them) before it stops the driver's input thread, which
// goes on taking X events meanwhile. A MappingNotify then (the X server
// sends every client one whenever a client changes the key mapping: a
// switch of keyboard layout, or xdotool's key command, with which the tests
// dismiss a message box) has it read the key mapping's settings from a configuration already freed:
// SIGSEGV, in 2 of 120 boxes dismissed so beside a busy test. The driver's
// own hook for a handler of input (_xwin_input_handler, which its DGA2 mode
// sets) takes one that reads nothing, under the driver's lock, which its
// input thread takes around every handling: from then on it takes no event.
#include "x11_driver.h"

#include <allegro.h>

#ifdef ALLEGRO_WITH_XWINDOWS
#include <poll.h>
#include <xalleg.h>

#include <atomic>
#include <cstring>

// _xwin as Allegro 4.4 lays it out (4.4.3 in Debian 12, 13 and sid).
static_assert(ALLEGRO_VERSION == 4 && ALLEGRO_SUB_VERSION == 4,
              "_xwin's layout is Allegro 4.4's: read it again for another version");

namespace {

// The driver's flags are plain ints that its own threads write: read here
// as atomics, so that another thread's read is well defined.
bool driver_flag(int &flag) { return __atomic_load_n(&flag, __ATOMIC_ACQUIRE) != 0; }

char noted_name[256];            // the display's name, once noted
std::atomic<int> noted_fd{-1};   // its connection
std::atomic<bool> noted{false};  // set once both are

}  // namespace

bool display_grabbed()
{
    return driver_flag(_xwin.keyboard_grabbed) || driver_flag(_xwin.mouse_grabbed);
}

bool display_mode_switched()
{
#ifdef ALLEGRO_XWINDOWS_WITH_XF86VIDMODE
    return driver_flag(_xwin.mode_switched);
#else
    return false;
#endif
}

void note_display_connection()
{
    Display *display = _xwin.display;
    if (display == nullptr)
        return;
    const char *name = DisplayString(display);
    std::strncpy(noted_name, name != nullptr ? name : "", sizeof noted_name - 1);
    noted_fd.store(ConnectionNumber(display));
    noted.store(true);
}

const char *display_name() { return display_name_or_unnamed(noted.load() ? noted_name : nullptr); }

bool display_connection_closed()
{
    pollfd connection = {noted_fd.load(), POLLRDHUP, 0};
    if (connection.fd < 0 || poll(&connection, 1, 0) != 1)
        return false;
    return (connection.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

bool hold_display()
{
    Display *display = _xwin.display;
    if (display == nullptr)
        return false;
    XLockDisplay(display);
    return true;
}

void let_go_of_display() { XUnlockDisplay(_xwin.display); }

static void take_no_input() {}

void end_library_input()
{
    XLOCK();
    _xwin_input_handler = take_no_input;
    XUNLOCK();
}

#else

bool display_grabbed() { return false; }
bool display_mode_switched() { return false; }
void note_display_connection() {}
const char *display_name() { return display_name_or_unnamed(nullptr); }
bool display_connection_closed() { return false; }
bool hold_display() { return false; }
void let_go_of_display() {}
void end_library_input() {}

#endif

const char *display_name_or_unnamed(const char *name)
{
    return name != nullptr && name[0] != '\0' ? name : "(unnamed)";
}
