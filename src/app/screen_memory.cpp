// screen_memory.cpp -- the screen's segment, made by blockca's own shmget(),
// recorded as it is made and given back as git's tempfile gives back its
// files; and the question to the X server that decides whether one is made.
//
// blockca's shmget() takes the place of the C library's for the whole
// program, the library's calls included: exported on purpose (this library's
// CMakeLists.txt), it comes first for every caller, and the library imports
// shmget from the program's scope. It serves only a private key (a new
// segment), which the library uses for the screen alone; any other key goes to
// the C library's.
//
// The library makes the screen's segment inside set_gfx_mode, once the window
// shows, attaches it to the X server and only then learns whether the server
// could; it marks it for removal only when it closes the screen. So:
// - it makes the segment 0777, which lets any local user read and write the
//   screen for the whole run, even once it is marked for removal (Linux lets
//   a process attach a segment then). blockca's shmget makes it 0600, as
//   cairo and Mesa make theirs.
// - a server that cannot reach the segment (another IPC namespace, as
//   Docker, podman and bubblewrap's --unshare-ipc give a container; another
//   user) answers the attach with BadAccess, which Xlib's default handler
//   made fatal. The library falls back to a plain image only when shmget or
//   shmat fails; so where the question asked before the display mode says
//   the server cannot attach, blockca's shmget fails.
// - an ending that cannot close the screen (a stop signal that ends at once,
//   a lost display) would leave the segment in the system until the next
//   reboot. So the segment is recorded in the step that makes it, and every
//   ending marks the record closed and removes what it holds: a segment made
//   after that is removed by its own maker at once. Each side writes its own
//   value before it reads the other's, so one of them always sees the other,
//   and an exchange lets only one remove it. No lock: an ending never waits
//   for the thread that makes the segment.
#include "screen_memory.h"

#include <allegro.h>

#if defined(ALLEGRO_WITH_XWINDOWS) && defined(ALLEGRO_XWINDOWS_WITH_SHM)

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<int> recorded_segment{-1};   // made, and not yet marked for removal; -1 for none
std::atomic<bool> record_closed{false};  // an ending has begun to give back
std::atomic<screen_image> chosen_image{screen_image::shared_memory};
std::atomic<Display *> attach_test_connection{nullptr};
std::atomic<int> attach_test_errors{0};

using shmget_function = int (*)(key_t, size_t, int);

// The C library's shmget, which this file's own hides; null if the dynamic
// linker cannot find it (said once, on stderr).
shmget_function c_library_shmget()
{
    static const shmget_function found = [] {
        const auto function = reinterpret_cast<shmget_function>(dlsym(RTLD_NEXT, "shmget"));
        if (function == nullptr) {
            const char *why = dlerror();
            std::fprintf(stderr,
                         "blockca: cannot find the C library's shmget (%s): the screen is drawn "
                         "through a plain image\n",
                         why != nullptr ? why : "no such symbol");
        }
        return function;
    }();
    return found;
}

// A shmget through the C library's, or a failure as a shmget fails.
int c_library_shmget_call(key_t key, size_t size, int flags)
{
    const shmget_function make = c_library_shmget();
    if (make == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return make(key, size, flags);
}

void remove_recorded_segment()
{
    const int id = recorded_segment.exchange(-1);
    if (id != -1)
        shmctl(id, IPC_RMID, nullptr);
}

// A new segment for this user alone, in the record. The library makes one
// segment at a time, and the test's is marked for removal before the
// library's is made: the record holds one.
int make_recorded_segment(size_t size, int flags)
{
    const int owner_alone = S_IRUSR | S_IWUSR;
    const int id = c_library_shmget_call(IPC_PRIVATE, size, (flags & ~0777) | owner_alone);
    if (id == -1)
        return -1;
    recorded_segment.store(id);
    if (record_closed.load())
        remove_recorded_segment();  // an ending has begun, and may have looked already
    return id;
}

// Whether the server attaches a page of blockca's, readable only, as the
// library asks it to attach the screen's, on the connection given.
bool server_attaches_a_segment(Display *connection)
{
    const size_t page = 4096;
    const int id = make_recorded_segment(page, IPC_CREAT);
    if (id == -1)
        return false;
    XShmSegmentInfo segment = {};
    segment.shmid = id;
    segment.shmaddr = static_cast<char *>(shmat(id, nullptr, 0));
    // marked for removal at once, so that nothing can leave it behind: Linux
    // lets the server attach it all the same while this process has it
    // attached, and it goes with the last detach (a kernel that removes it at
    // once would have the server refuse it: a plain image, never a fault)
    remove_recorded_segment();
    if (segment.shmaddr == reinterpret_cast<char *>(-1))
        return false;
    segment.readOnly = True;
    attach_test_errors.store(0);
    attach_test_connection.store(connection);
    const bool sent = XShmAttach(connection, &segment);
    XSync(connection, False);  // the server's answer, an error among them, has come by now
    const bool attached = sent && attach_test_errors.load() == 0;
    if (attached) {
        XShmDetach(connection, &segment);
        XSync(connection, False);
    }
    attach_test_connection.store(nullptr);
    shmdt(segment.shmaddr);
    return attached;
}

// The library's own test of a local display, by the name that it opens.
bool display_is_local()
{
    const char *name = XDisplayName(nullptr);
    return name == nullptr || name[0] == ':' || std::strncmp(name, "unix:", 5) == 0;
}

screen_image ask_the_server()
{
    if (!display_is_local() || c_library_shmget() == nullptr)
        return screen_image::plain;
    Display *connection = XOpenDisplay(nullptr);
    if (connection == nullptr)
        return screen_image::plain;
    const bool attached = XShmQueryExtension(connection) && server_attaches_a_segment(connection);
    XCloseDisplay(connection);
    return attached ? screen_image::shared_memory : screen_image::plain;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int shmget(key_t key, size_t size, int flags)
{
    if (key != IPC_PRIVATE)
        return c_library_shmget_call(key, size, flags);
    if (chosen_image.load() == screen_image::plain) {
        errno = EACCES;  // the X server could not attach it
        return -1;
    }
    return make_recorded_segment(size, flags);
}

void choose_screen_image() { chosen_image.store(ask_the_server()); }

void set_screen_image(screen_image image) { chosen_image.store(image); }

bool is_attach_test_error(_XDisplay *display)
{
    if (display == nullptr || display != attach_test_connection.load())
        return false;
    attach_test_errors.fetch_add(1);
    return true;
}

void mark_screen_memory_for_removal() { remove_recorded_segment(); }

void give_back_screen_memory()
{
    record_closed.store(true);
    remove_recorded_segment();
}

#else

void choose_screen_image() {}
void set_screen_image(screen_image) {}
bool is_attach_test_error(_XDisplay *) { return false; }
void mark_screen_memory_for_removal() {}
void give_back_screen_memory() {}

#endif
