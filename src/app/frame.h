// frame.h -- one frame of the viewer: the keys' operations, one generation,
// the partition moved on, and the grid shown on the screen. The viewer's loop
// and the benchmarks run it; main keeps the start-up and the ways out.
#pragma once

#include "grid.h"

struct BITMAP;  // the library's bitmap: allegro.h defines it

// The display mode that start-up asks for.
constexpr int DISPLAY_WIDTH = 800;
constexpr int DISPLAY_HEIGHT = 600;

// The grid band: the back buffer's rows BAND_TOP to BAND_TOP + GRID_HEIGHT - 1,
// with as many rows above it as below.
constexpr int BAND_TOP = (DISPLAY_HEIGHT - GRID_HEIGHT) / 2;

// Loads the palette that shows the cells: value 0 black, 1 red, 2 green,
// 3 blue; the entries that no cell takes, black too.
void load_palette();

// One frame, once the Esc and stop-signal checks have let it run:
//   1. F1 to F5, in this order, each if its key acts (controls.h): a random grid,
//      rectangles, a random rule set, a mixed rule set, and a random
//      partition phase (two draws, the horizontal phase first);
//   2. one generation at (phase_x, phase_y);
//   3. both phases flipped;
//   4. the grid shown (show_grid).
// buffer is the back buffer, the size of the screen.
void run_frame(BITMAP *buffer, int &phase_x, int &phase_y);

// The whole grid into the band of the back buffer, then the back buffer's band
// onto the screen, under one acquire and release. The rows around the band
// never change, so the screen is sent only the band, unless it needs the whole
// back buffer: see resend_whole_screen.
//
// The end-to-end tests rely on these two blits, one of each per frame and in
// this order: their frame probe (tests/e2e/frame_probe.cpp), preloaded into
// the viewer, counts a frame at each blit onto the screen, and holds the
// viewer at each blit into the back buffer, when the screen shows the frame
// before whole. Another blit onto the screen, or the grid put into the back
// buffer by other means, would throw their counts off.
void show_grid(BITMAP *buffer);

// The next show_grid sends the whole back buffer: for a screen that has just
// been set up, or that may have lost what it showed. The first show_grid does
// so anyway.
void resend_whole_screen();

// Call once the display mode is set (the first show_grid sends the whole back
// buffer anyway): from then on, every time the program comes back to the
// display (the library's switch-in; where the screen is video memory, a full
// screen switched away from loses it), the whole back buffer is sent again.
void resend_whole_screen_on_switch_in();
