// grid.cpp -- the grid plan: its random initialisers and the block update.
// Random choices take their draws from random_source, in the order given here.
#include "grid.h"

#include "random_source.h"
#include "rules.h"

BITMAP *plan;

void init_plan_rand(void)
{
    for (int y = 0; y < 300; y++) {
        unsigned char *row = plan->line[y];
        for (int x = 0; x < 800; x++) {
            if (random_source() % 3 != 0)
                row[x] = 0;
            else
                row[x] = static_cast<unsigned char>(random_source() % 3 + 1);
        }
    }
}

void init_plan_rect(void)
{
    for (int k = 0; k < 1100; k++) {
        int x = random_source() % 800;
        int w = random_source() % 200;
        // a remainder modulo 600 halved, so rows 0 to 299 with every row
        // drawn from two remainders
        int y = (random_source() % 600) / 2;
        int h = random_source() % 75;
        // rectfill clips to the grid: a rectangle is cut at the edges, never wrapped
        rectfill(plan, x, y, x + w, y + h, k % 4);
    }
}

// Blocks of one generation are disjoint and each reads its four cells before
// writing them, so the update can work in place on the one grid.
void update_plan(int phase_x, int phase_y)
{
    for (int y = phase_y; y <= 299; y += 2) {
        int yb = y + 1 > 299 ? 0 : y + 1;
        for (int x = phase_x; x <= 799; x += 2) {
            int xr = x + 1 > 799 ? 0 : x + 1;
            int index = _getpixel(plan, x, y) | _getpixel(plan, xr, y) << 2 |
                        _getpixel(plan, x, yb) << 4 | _getpixel(plan, xr, yb) << 6;
            const signed char *loi = lois[index];
            _putpixel(plan, x, y, loi[0]);
            _putpixel(plan, xr, y, loi[1]);
            _putpixel(plan, x, yb, loi[2]);
            _putpixel(plan, xr, yb, loi[3]);
        }
    }
}
