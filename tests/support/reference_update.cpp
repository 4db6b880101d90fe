// reference_update.cpp -- the plain models of one generation, kept as oracles.
#include "reference_update.h"

#include <allegro.h>

#include "grid.h"
#include "rules.h"

// Working in place is sound because, with even grid sides and phases of 0 or 1, no two blocks
// share a cell.
void reference_update_plan(int phase_x, int phase_y)
{
    const int last_x = GRID_WIDTH - 1, last_y = GRID_HEIGHT - 1;
    for (int y = phase_y; y <= last_y; y += 2) {
        // At phase 1 the last row starts a block whose lower half is row 0.
        int yb = y + 1 > last_y ? 0 : y + 1;
        for (int x = phase_x; x <= last_x; x += 2) {
            int xr = x + 1 > last_x ? 0 : x + 1;
            // Two bits per cell, upper left lowest: cells 1, 2, 0, 3 give 1 + 8 + 0 + 192 = 201.
            // Cells must be 0 to 3 to keep the index within 255.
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

std::vector<unsigned char> model_generation(const std::vector<unsigned char> &grid, int phase_x,
                                            int phase_y)
{
    std::vector<unsigned char> next(grid.size());
    const int w = GRID_WIDTH, h = GRID_HEIGHT;
    for (int by = 0; by < h / 2; by++) {
        for (int bx = 0; bx < w / 2; bx++) {
            int x0 = 2 * bx + phase_x, y0 = 2 * by + phase_y;
            // At phase 1 the last block has x0 = w - 1, so its right column is w % w = 0.
            int xs[4] = {x0 % w, (x0 + 1) % w, x0 % w, (x0 + 1) % w};
            int ys[4] = {y0 % h, y0 % h, (y0 + 1) % h, (y0 + 1) % h};
            int index = 0;
            for (int k = 0; k < 4; k++)
                index += grid[ys[k] * w + xs[k]] << (2 * k);
            // Results go to next, so grid stays the unchanged input for later blocks.
            for (int k = 0; k < 4; k++)
                next[ys[k] * w + xs[k]] = static_cast<unsigned char>(lois[index][k]);
        }
    }
    return next;
}
