// frame.h -- the end of every frame: the grid shown on the screen. Shared by
// the viewer and the frame benchmark, so that both time the same frame.
#pragma once

#include <allegro.h>

// The whole grid into the middle band (rows 150 to 449) of the back buffer,
// then the whole back buffer onto the screen, under one acquire and release.
void show_grid(BITMAP *buffer);
