// screen_memory.cpp -- the screen's segment, made by blockca's own shmget(),
// recorded as it is made and given back as git's tempfile gives back its
// files.
//
// blockca's shmget() takes the place of the C library's for the whole
// program, the library's calls included: exported on purpose (this library's
// CMakeLists.txt), it comes first for every caller, and the library imports
// shmget from the program's scope. It serves a private key (a new segment),
// which the library uses for the screen alone; any other key goes to the C
// library's as it stands.
//
// The library makes the screen's segment inside set_gfx_mode, once the window
// shows, attaches it to the X server and only then returns; it marks it for
// removal only when it closes the screen. So:
// - it makes the segment 0777, which lets any local user read and write the
//   screen for the whole run, even once it is marked for removal (Linux lets
//   a process attach a segment then). blockca's shmget makes it 0600, as
//   cairo and Mesa make theirs.
// - an ending in between that cannot close the screen (a stop signal that
//   ends at once, a lost display) would leave the segment in the system
//   until the next reboot. So the segment is
//   recorded in the step that makes it, and every ending marks the record
//   closed and removes what it holds: a segment made after that is removed
//   by its own maker at once. Each side writes its own value before it reads
//   the other's, so one of them always sees the other, and an exchange lets
//   only one remove it. No lock: an ending never waits for the thread that
//   makes the segment.
#include "screen_memory.h"

#include <allegro.h>

#if defined(ALLEGRO_WITH_XWINDOWS) && defined(ALLEGRO_XWINDOWS_WITH_SHM)

#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

std::atomic<int> recorded_segment{-1};   // made, and not yet marked for removal; -1 for none
std::atomic<bool> record_closed{false};  // an ending has begun to give back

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

void remove_recorded_segment()
{
    const int id = recorded_segment.exchange(-1);
    if (id != -1)
        shmctl(id, IPC_RMID, nullptr);
}

}  // namespace

// Without the C library's, it fails as a shmget does, and the library then
// draws through a plain image.
extern "C" __attribute__((visibility("default"))) int shmget(key_t key, size_t size, int flags)
{
    const shmget_function make = c_library_shmget();
    if (make == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    if (key != IPC_PRIVATE)
        return make(key, size, flags);
    const int owner_alone = S_IRUSR | S_IWUSR;
    const int id = make(key, size, (flags & ~0777) | owner_alone);
    if (id == -1)
        return -1;
    // the library makes one segment at a time: the record holds one
    recorded_segment.store(id);
    if (record_closed.load())
        remove_recorded_segment();  // an ending has begun, and may have looked already
    return id;
}

void mark_screen_memory_for_removal() { remove_recorded_segment(); }

void give_back_screen_memory()
{
    record_closed.store(true);
    remove_recorded_segment();
}

#else

void mark_screen_memory_for_removal() {}
void give_back_screen_memory() {}

#endif
