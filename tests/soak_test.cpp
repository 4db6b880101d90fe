// soak_test.cpp -- 100,000 generations of the grid under changing phases, rule
// sets and fills: every cell stays 0 to 3, and no update changes a value's count.
#include <gtest/gtest.h>

#include <cstdlib>

#include "grid.h"
#include "grid_values.h"
#include "headless_grid.h"
#include "rules.h"

namespace {

const auto *const headless = ::testing::AddGlobalTestEnvironment(new HeadlessGrid);

TEST(Soak, HundredThousandGenerationsKeepCellsAndCounts)
{
    std::srand(8086);
    init_plan_rand();
    ensemble_lois_melange();
    grid_value_counts counts = count_grid_values();
    ASSERT_EQ(counts[4], 0);

    int phase_x = 0, phase_y = 0;
    int swaps = 0;
    for (int generation = 1; generation <= 100000; generation++) {
        update_plan(phase_x, phase_y);
        phase_x ^= 1;
        phase_y ^= 1;
        if (generation % 997 == 0) {  // as F5 does: a random pair, often unequal
            phase_x = std::rand() % 2;
            phase_y = std::rand() % 2;
        }
        if (generation % 2500 == 0) {
            swaps++;
            const grid_value_counts now = count_grid_values();
            ASSERT_EQ(now[4], 0) << "cells left 0 to 3 by generation " << generation;
            ASSERT_EQ(now, counts) << "counts changed by generation " << generation;
            if (swaps % 2)
                ensemble_lois_rand();
            else
                ensemble_lois_melange();
            if (swaps % 10 == 0) {  // new content now and then, as F1 and F2 give
                if (swaps % 20)
                    init_plan_rect();
                else
                    init_plan_rand();
                counts = count_grid_values();
            }
        }
    }
    EXPECT_EQ(swaps, 40);
}

}  // namespace
