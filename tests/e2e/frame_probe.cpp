// frame_probe.cpp -- preloaded into blockca by the end-to-end tests. Counts
// frames (copies to the screen) and heap allocations, and on request holds the
// program between two frames, once the X server has drawn the last one, so a
// screenshot shows exactly one whole frame. Changes nothing else.
#include <allegro.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "probe_state.h"

namespace {

probe_state early_state;  // counts until the shared file is mapped
probe_state *state = &early_state;
__attribute__((tls_model("initial-exec"))) thread_local bool on_main_thread;
__attribute__((tls_model("initial-exec"))) thread_local bool not_counting;

void count_allocation()
{
    if (not_counting)
        return;
    state->all_allocations.fetch_add(1);
    if (on_main_thread)
        state->main_allocations.fetch_add(1);
}

__attribute__((constructor)) void map_shared_state()
{
    on_main_thread = true;  // constructors of a preloaded library run on it
    const char *path = std::getenv(PROBE_FILE_VARIABLE);
    if (path == nullptr)
        return;
    int fd = open(path, O_RDWR);
    if (fd < 0)
        return;
    void *shared = mmap(nullptr, sizeof(probe_state), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (shared == MAP_FAILED)
        return;
    state = static_cast<probe_state *>(shared);
    state->main_allocations.fetch_add(early_state.main_allocations.load());
    state->all_allocations.fetch_add(early_state.all_allocations.load());
}

// Called before the grid is copied into the back buffer: the previous frame has
// been sent whole, and vsync waits until the X server has drawn it.
void hold_if_requested()
{
    if (!state->hold_requested.load())
        return;
    not_counting = true;  // waiting on the X server allocates; it is not the program's
    vsync();
    state->holding.store(1);
    while (state->hold_requested.load())
        usleep(1000);
    state->holding.store(0);
    not_counting = false;
}

}  // namespace

extern "C" {

void blit(BITMAP *source, BITMAP *dest, int source_x, int source_y, int dest_x, int dest_y,
          int width, int height)
{
    using blit_function = void (*)(BITMAP *, BITMAP *, int, int, int, int, int, int);
    static blit_function real_blit = reinterpret_cast<blit_function>(dlsym(RTLD_NEXT, "blit"));
    if (dest != screen)
        hold_if_requested();
    real_blit(source, dest, source_x, source_y, dest_x, dest_y, width, height);
    if (dest == screen)
        state->frames.fetch_add(1);
}
}

#include "counting_malloc.h"
