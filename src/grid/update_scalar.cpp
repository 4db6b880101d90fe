// update_scalar.cpp -- the portable update path: plain integer code that any
// processor runs, two cells per load and one 32-bit rule word per block.
#include "update_kernels.h"

void update_plan_scalar(int phase_x, int phase_y)
{
    walk_block_rows(phase_x, phase_y, update_span_scalar);
}
