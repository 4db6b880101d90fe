// headless_grid.h -- starts the graphics library with no display, once per test
// program, and gives the tests a fresh grid plan to work on.
#pragma once

#include <allegro.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "checked_environment.h"
#include "grid.h"
#include "grid_values.h"

class HeadlessGrid : public CheckedEnvironment {
protected:
    void set_up() override
    {
        ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, atexit), 0) << allegro_error;
        plan = create_bitmap(GRID_WIDTH, GRID_HEIGHT);
        ASSERT_NE(plan, nullptr);
        ASSERT_EQ(bitmap_color_depth(plan), 8);
    }
};

inline void fill_grid(unsigned char value)
{
    for (int y = 0; y < GRID_HEIGHT; y++)
        std::memset(plan->line[y], value, GRID_WIDTH);
}

inline unsigned char cell(int x, int y) { return plan->line[y][x]; }
inline void set_cell(int x, int y, int value)
{
    plan->line[y][x] = static_cast<unsigned char>(value);
}

// Two grids alike, or the first cell, row by row, at which they differ.
inline ::testing::AssertionResult same_grid(const grid_bytes &got, const grid_bytes &expected)
{
    if (got.size() != expected.size())
        return ::testing::AssertionFailure()
               << "grids of " << got.size() << " and " << expected.size() << " cells";
    for (std::size_t i = 0; i < got.size(); i++) {
        if (got[i] != expected[i])
            return ::testing::AssertionFailure()
                   << "cell (" << i % GRID_WIDTH << ", " << i / GRID_WIDTH << ") is " << int(got[i])
                   << ", expected " << int(expected[i]);
    }
    return ::testing::AssertionSuccess();
}
