// reference_update.cpp -- the plain models of one generation, kept as oracles.
#include "reference_update.h"

#include "grid.h"
#include "rules.h"

void reference_update_plan(int phase_x, int phase_y)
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

std::vector<unsigned char> model_generation(const std::vector<unsigned char> &grid, int phase_x,
                                            int phase_y)
{
    std::vector<unsigned char> next(grid.size());
    for (int by = 0; by < 150; by++) {
        for (int bx = 0; bx < 400; bx++) {
            int x0 = 2 * bx + phase_x, y0 = 2 * by + phase_y;
            int xs[4] = {x0 % 800, (x0 + 1) % 800, x0 % 800, (x0 + 1) % 800};
            int ys[4] = {y0 % 300, y0 % 300, (y0 + 1) % 300, (y0 + 1) % 300};
            int index = 0;
            for (int k = 0; k < 4; k++)
                index += grid[ys[k] * 800 + xs[k]] << (2 * k);
            for (int k = 0; k < 4; k++)
                next[ys[k] * 800 + xs[k]] = static_cast<unsigned char>(lois[index][k]);
        }
    }
    return next;
}
