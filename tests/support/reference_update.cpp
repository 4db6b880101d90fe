// reference_update.cpp -- the plain cell-by-cell update, kept as the oracle.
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
