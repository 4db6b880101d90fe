// headless_grid.h -- starts the graphics library with no display, once per test
// program, and gives the tests a fresh grid plan to work on.
#pragma once

#include <allegro.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "grid.h"

class HeadlessGrid : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, atexit), 0) << allegro_error;
        plan = create_bitmap(800, 300);
        ASSERT_NE(plan, nullptr);
        ASSERT_EQ(bitmap_color_depth(plan), 8);
    }
};

inline void fill_grid(unsigned char value)
{
    for (int y = 0; y < 300; y++)
        std::memset(plan->line[y], value, 800);
}

inline unsigned char cell(int x, int y) { return plan->line[y][x]; }
inline void set_cell(int x, int y, int value)
{
    plan->line[y][x] = static_cast<unsigned char>(value);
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
