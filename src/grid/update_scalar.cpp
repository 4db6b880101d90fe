// update_scalar.cpp -- the portable update path: plain integer code that any
// processor runs, two cells per load and one 32-bit rule word per block.
#include "update_kernels.h"

void update_plan_scalar(int phase_x, int phase_y)
{
    for (int y = phase_y; y <= 299; y += 2) {
        block_row rows = grid_block_row(y);
        update_span_scalar(rows, phase_x, 800 - 2 * phase_x);
        if (phase_x == 1)
            update_wrap_block(rows);
    }
}
