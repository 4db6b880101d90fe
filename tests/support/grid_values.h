// grid_values.h -- the grid's cells as plain values: a copy of them all, and
// how many hold each value: 0 to 3, and last, any other value, which no cell
// may ever hold.
#pragma once

#include <allegro.h>

#include <array>
#include <cstring>
#include <vector>

#include "grid.h"

using grid_value_counts = std::array<long, 5>;  // [4]: cells outside 0 to 3

inline grid_value_counts count_grid_values()
{
    grid_value_counts counts{};
    for (int y = 0; y < GRID_HEIGHT; y++)
        for (int x = 0; x < GRID_WIDTH; x++)
            counts[plan->line[y][x] <= 3 ? plan->line[y][x] : 4]++;
    return counts;
}

// The grid as one vector, row after row, and back.
using grid_bytes = std::vector<unsigned char>;

inline grid_bytes save_grid()
{
    grid_bytes copy(GRID_WIDTH * GRID_HEIGHT);
    for (int y = 0; y < GRID_HEIGHT; y++)
        std::memcpy(&copy[y * GRID_WIDTH], plan->line[y], GRID_WIDTH);
    return copy;
}

inline void load_grid(const grid_bytes &copy)
{
    for (int y = 0; y < GRID_HEIGHT; y++)
        std::memcpy(plan->line[y], &copy[y * GRID_WIDTH], GRID_WIDTH);
}
