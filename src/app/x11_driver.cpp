// x11_driver.cpp -- the X11 driver's state, _xwin, read in this file alone,
// and the screen's shared memory, recorded as it is made and given back.
//
// The library makes the screen's System V segment inside set_gfx_mode, once
// the window shows, attaches it to the X server and only then returns; it
// marks the segment for removal only when it closes the screen. An ending in
// between that cannot close the screen (a stop signal that ends at once, a
// lost display) would leave the segment in the system until the next reboot,
// readable and writable by any user (the library makes it 0777). So blockca's
// own shmget() takes the place of the C library's for the whole program, the
// library's calls included, a definition in the program coming first for
// every caller: it makes the segment as the C library's does, and enters it
// in the record in the same step, under a lock that every ending takes
// before it reads the record. An ending thus either finds the segment, or
// comes before it is made, and then ends the process before it can be.
#include "x11_driver.h"

#include <allegro.h>

#include "taken.h"

#ifdef ALLEGRO_WITH_XWINDOWS
#include <dlfcn.h>
#include <poll.h>
#include <xalleg.h>  // with the shared memory's own headers

#include <atomic>
#include <cstring>
#include <mutex>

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

void record_display_state()
{
    taken.grabs.store(driver_flag(_xwin.keyboard_grabbed) || driver_flag(_xwin.mouse_grabbed));
#ifdef ALLEGRO_XWINDOWS_WITH_XF86VIDMODE
    taken.display_mode.store(driver_flag(_xwin.mode_switched));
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

#ifdef ALLEGRO_XWINDOWS_WITH_SHM

namespace {

// Held across making the segment and entering it, and across reading the
// record and removing it: never for longer than one system call.
std::mutex screen_memory_lock;

}  // namespace

extern "C" int shmget(key_t key, size_t size, int flags)
{
    using shmget_function = int (*)(key_t, size_t, int);
    static const auto c_library_shmget =
        reinterpret_cast<shmget_function>(dlsym(RTLD_NEXT, "shmget"));
    std::lock_guard<std::mutex> hold(screen_memory_lock);
    const int id = c_library_shmget(key, size, flags);
    // a private key makes a new segment: the screen's is the only one
    if (id != -1 && key == IPC_PRIVATE)
        taken.screen_memory.store(id);
    return id;
}

void mark_screen_memory_for_removal()
{
    std::lock_guard<std::mutex> hold(screen_memory_lock);
    const int id = taken.screen_memory.exchange(-1);
    if (id != -1)
        shmctl(id, IPC_RMID, nullptr);
}

#else

void mark_screen_memory_for_removal() {}

#endif

#else

void record_display_state() {}
void mark_screen_memory_for_removal() {}
void note_display_connection() {}
const char *display_name() { return display_name_or_unnamed(nullptr); }
bool display_connection_closed() { return false; }
bool hold_display() { return false; }
void let_go_of_display() {}

#endif

const char *display_name_or_unnamed(const char *name)
{
    return name != nullptr && name[0] != '\0' ? name : "(unnamed)";
}
