// frame_probe.cpp -- preloaded into blockca by the end-to-end tests. Counts
// frames (copies to the screen), rand() draws per frame, the keys held, the
// key presses and releases the library reports, heap allocations, library
// shutdowns and a keyboard removed after the display, and on request holds
// the program between two frames, once the X server has drawn the last one,
// so a screenshot shows exactly one whole frame, whose cells it shares; or
// holds an ending at its first step, the keyboard's removal, so that a test
// can bring another ending upon it; or sends the X server a request that it
// fails (probe_state.h). Changes nothing else.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <allegro.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xalleg.h>

#include <cstdlib>
#include <cstring>

#include "counting_malloc.h"
#include "frame.h"
#include "probe_state.h"

namespace {

probe_state early_state;  // counts until the shared file is mapped
probe_state *state = &early_state;
__attribute__((tls_model("initial-exec"))) thread_local bool on_main_thread;
__attribute__((tls_model("initial-exec"))) thread_local bool not_counting;

probe_count draws_before_this_frame;  // main thread only
int keys_at_frame_start;              // main thread only
void (*program_key_callback)(int);    // the program's own low-level key callback

const int probed_keys[probed_key_count] = {KEY_ESC, KEY_F1, KEY_F2, KEY_F3, KEY_F4, KEY_F5};

template <typename Function> Function real(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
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
    state->loaded.store(1);
}

int held_keys()
{
    int keys = 0;
    for (int bit = 0; bit < probed_key_count; bit++)
        if (key[probed_keys[bit]])
            keys |= 1 << bit;
    return keys;
}

// Runs on the library's input thread, in front of the program's own callback:
// counts the presses and releases of the probed keys.
void count_key_event(int scancode)
{
    const int released = 0x80;
    for (int k = 0; k < probed_key_count; k++) {
        if ((scancode & ~released) == probed_keys[k]) {
            std::atomic<int> &count =
                (scancode & released) ? state->releases[k] : state->presses[k];
            count.fetch_add(1);
        }
    }
    if (program_key_callback != nullptr)
        program_key_callback(scancode);
}

// The program sets its callback during start-up; the probe puts its own in
// front of it before the first frame ends.
void follow_key_events()
{
    if (keyboard_lowlevel_callback == count_key_event)
        return;
    program_key_callback = keyboard_lowlevel_callback;
    keyboard_lowlevel_callback = count_key_event;
}

// Called before the grid is copied into the back buffer: the previous frame has
// been sent whole, and vsync waits until the X server has drawn it. The back
// buffer's band still holds that frame's cells.
void hold_if_requested(BITMAP *back_buffer)
{
    if (!state->hold_requested.load())
        return;
    not_counting = true;  // waiting on the X server allocates; it is not the program's
    vsync();
    for (int y = 0; y < GRID_HEIGHT; y++)
        std::memcpy(state->band[y], back_buffer->line[BAND_TOP + y], GRID_WIDTH);
    const int steps = state->steps.load();
    state->holding.store(1);
    while (state->hold_requested.load() && state->steps.load() == steps)
        usleep(1000);
    state->holding.store(0);
    not_counting = false;
}

// A detach of a segment that the server never attached: an id that this
// client has never used, which the server fails with BadShmSeg. The viewer's
// own requests never fail so, and an extension's request is named through
// the extension.
void send_failing_request(probe_request_moment moment)
{
    int wanted = moment;
    if (!state->failed_request_wanted.compare_exchange_strong(wanted, no_failed_request))
        return;
    Display *display = _xwin.display;
    XShmSegmentInfo never_attached = {};
    never_attached.shmseg = XAllocID(display);
    XShmDetach(display, &never_attached);
    if (moment == failed_request_at_start_up)
        XSync(display, False);
    else
        XFlush(display);
    state->failed_requests_sent.fetch_add(1);
}

void record_frame()
{
    follow_key_events();
    probe_count frame = state->frames.load();
    probe_count draws = state->draws.load();
    frame_record &record = state->recent[frame % recent_frame_count];
    record.frame.store(frame);
    record.draws.store(draws - draws_before_this_frame);
    record.keys.store(keys_at_frame_start);
    draws_before_this_frame = draws;
    state->frames.store(frame + 1);  // last: a test reads only frames already counted
    // the next frame reads its keys right after this copy returns
    keys_at_frame_start = held_keys();
}

}  // namespace

void count_allocation()
{
    if (not_counting)
        return;
    state->all_allocations.fetch_add(1);
    if (on_main_thread)
        state->main_allocations.fetch_add(1);
}

extern "C" {

void blit(BITMAP *source, BITMAP *dest, int source_x, int source_y, int dest_x, int dest_y,
          int width, int height)
{
    using blit_function = void (*)(BITMAP *, BITMAP *, int, int, int, int, int, int);
    static blit_function real_blit = real<blit_function>("blit");
    if (dest != screen)
        hold_if_requested(dest);
    real_blit(source, dest, source_x, source_y, dest_x, dest_y, width, height);
    if (dest == screen) {
        record_frame();
        send_failing_request(failed_request_next_frame);
    }
}

// Called once at start-up, after the bitmaps and before the frame loop.
void set_palette(const RGB *palette)
{
    static void (*real_set_palette)(const RGB *) = real<void (*)(const RGB *)>("set_palette");
    real_set_palette(palette);
    send_failing_request(failed_request_at_start_up);
}

int rand()
{
    static int (*real_rand)() = real<int (*)()>("rand");
    state->draws.fetch_add(1);
    return real_rand();
}

void allegro_exit()
{
    static void (*real_exit)() = real<void (*)()>("allegro_exit");
    state->shutdowns.fetch_add(1);
    real_exit();
}

// Called by the program, or by the library's shutdown, which reaches it
// through the dynamic symbol too.
void remove_keyboard()
{
    static void (*real_remove)() = real<void (*)()>("remove_keyboard");
    if (keyboard_driver != nullptr && gfx_driver == nullptr)
        state->late_keyboard_removals.fetch_add(1);
    // the program's own removal, with the display still up: an ending's first step
    if (keyboard_driver != nullptr && gfx_driver != nullptr &&
        state->hold_ending_requested.load()) {
        state->ending_held.store(1);
        while (state->hold_ending_requested.load())
            usleep(1000);
    }
    real_remove();
}
}
