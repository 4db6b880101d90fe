// frame.cpp -- one frame of the viewer, its steps in their order.
#include "frame.h"

#include <allegro.h>

#include <atomic>

#include "controls.h"
#include "grid.h"
#include "random_source.h"
#include "rules.h"

void load_palette()
{
    PALETTE palette = {};  // entries 4 to 255 are never shown by a cell; black
    palette[1].r = 63;     // red
    palette[2].g = 63;     // green
    palette[3].b = 63;     // blue
    set_palette(palette);
}

void run_frame(BITMAP *buffer, int &phase_x, int &phase_y)
{
    // the keys' operations, before the generation
    if (key_acts(KEY_F1))
        init_plan_rand();
    if (key_acts(KEY_F2))
        init_plan_rect();
    if (key_acts(KEY_F3))
        ensemble_lois_rand();
    if (key_acts(KEY_F4))
        ensemble_lois_melange();
    if (key_acts(KEY_F5)) {
        phase_x = random_source() % 2;
        phase_y = random_source() % 2;
    }

    // one generation, then the partition moves by one cell both ways
    update_plan(phase_x, phase_y);
    phase_x ^= 1;
    phase_y ^= 1;

    show_grid(buffer);
}

// Set on the library's display thread by a switch back in, taken by show_grid.
static std::atomic<bool> whole_screen_needed{true};

void show_grid(BITMAP *buffer)
{
    // the grid is copied before the screen is acquired, so the screen is held
    // only for the one copy onto it
    blit(plan, buffer, 0, 0, 0, BAND_TOP, GRID_WIDTH, GRID_HEIGHT);
    acquire_screen();
    // asked after the acquire, which waits while the program is away from the
    // display: a switch back in has been seen by then
    if (whole_screen_needed.exchange(false))
        blit(buffer, screen, 0, 0, 0, 0, buffer->w, buffer->h);
    else
        blit(buffer, screen, 0, BAND_TOP, 0, BAND_TOP, buffer->w, GRID_HEIGHT);
    release_screen();
}

void resend_whole_screen() { whole_screen_needed.store(true); }

void resend_whole_screen_on_switch_in()
{
    // a platform with no display switches refuses the callback: its screen is
    // never lost
    set_display_switch_callback(SWITCH_IN, resend_whole_screen);
}
