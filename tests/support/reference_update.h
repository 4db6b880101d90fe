// reference_update.h -- the two plain models of one generation that the fast
// update paths are checked against. Slow, and written to be read.
#pragma once

#include <vector>

// In place, cell by cell through the library's pixel accessors, exactly as the
// algorithm reads: the oracle that every update path must match, byte for byte.
void reference_update_plan(int phase_x, int phase_y);

// On a copy of the grid (GRID_WIDTH x GRID_HEIGHT bytes, row after row) into a second one,
// with the wrap-around written as arithmetic modulo the grid size. It shares
// neither the in-place walk nor the edge tests of the oracle above.
std::vector<unsigned char> model_generation(const std::vector<unsigned char> &grid, int phase_x,
                                            int phase_y);
