// frame.cpp -- the grid shown on the screen, once per frame.
#include "frame.h"

#include "grid.h"

void show_grid(BITMAP *buffer)
{
    // the grid is copied before the screen is acquired, so the screen is held
    // only for the one copy onto it
    blit(plan, buffer, 0, 0, 0, 150, 800, 300);
    acquire_screen();
    blit(buffer, screen, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
    release_screen();
}
