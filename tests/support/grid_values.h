// grid_values.h -- the grid's cells as plain values: a copy of them all, and
// how many hold each value: 0 to 3, and last, any other value, which no cell
// may ever hold.
#pragma once

#include <array>
#include <cstring>
#include <vector>

#include "grid.h"

using grid_value_counts = std::array<long, 5>;  // [4]: cells outside 0 to 3

inline grid_value_counts count_grid_values()
{
    grid_value_counts counts{};
    for (int y = 0; y < 300; y++)
        for (int x = 0; x < 800; x++)
            counts[plan->line[y][x] <= 3 ? plan->line[y][x] : 4]++;
    return counts;
}

// The grid as one vector, row after row, and back.
using grid_bytes = std::vector<unsigned char>;

inline grid_bytes save_grid()
{
    grid_bytes copy(800 * 300);
    for (int y = 0; y < 300; y++)
        std::memcpy(&copy[y * 800], plan->line[y], 800);
    return copy;
}

inline void load_grid(const grid_bytes &copy)
{
    for (int y = 0; y < 300; y++)
        std::memcpy(plan->line[y], &copy[y * 800], 800);
}
