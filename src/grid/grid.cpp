// grid.cpp -- the grid plan and its two random fills. Each takes its draws
// from random_source, in the order given here.
#include "grid.h"

#include <allegro.h>

#include "random_source.h"

BITMAP *plan;

void init_plan_rand()
{
    for (int y = 0; y < GRID_HEIGHT; y++) {
        unsigned char *row = plan->line[y];
        for (int x = 0; x < GRID_WIDTH; x++) {
            if (random_source() % 3 != 0)
                row[x] = 0;
            else
                row[x] = static_cast<unsigned char>(random_source() % 3 + 1);
        }
    }
}

void init_plan_rect()
{
    const int rectangle_count = 1100;
    const int width_draws = 200;  // a rectangle is 1 to 200 cells wide
    const int height_draws = 75;  // and 1 to 75 cells high
    for (int k = 0; k < rectangle_count; k++) {
        int x = random_source() % GRID_WIDTH;
        int w = random_source() % width_draws;
        // a remainder modulo twice the height, halved: every row is drawn from
        // two remainders
        int y = (random_source() % (2 * GRID_HEIGHT)) / 2;
        int h = random_source() % height_draws;
        // rectfill clips to the grid: a rectangle is cut at the edges, never wrapped
        rectfill(plan, x, y, x + w, y + h, k % 4);
    }
}
