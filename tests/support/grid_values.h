// grid_values.h -- how many cells of the grid hold each value: 0 to 3, and
// last, any other value, which no cell may ever hold.
#pragma once

#include <array>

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
