// soak_test.cpp -- 100,000 generations of the grid under changing phases, rule
// sets and fills: every cell stays 0 to 3, and no update changes a value's count.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "grid.h"
#include "headless_grid.h"
#include "rules.h"

namespace
{

const auto *const headless = ::testing::AddGlobalTestEnvironment(new HeadlessGrid);

// the count of each value; false if a cell holds anything else
bool count_values(std::array<long, 4> &counts)
{
    counts = {};
    for (int y = 0; y < 300; y++) {
        for (int x = 0; x < 800; x++) {
            unsigned char v = plan->line[y][x];
            if (v > 3)
                return false;
            counts[v]++;
        }
    }
    return true;
}

TEST(Soak, HundredThousandGenerationsKeepCellsAndCounts)
{
    std::srand(8086);
    init_plan_rand();
    ensemble_lois_melange();
    std::array<long, 4> counts;
    ASSERT_TRUE(count_values(counts));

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
            std::array<long, 4> now;
            ASSERT_TRUE(count_values(now)) << "a cell left 0 to 3 by generation " << generation;
            ASSERT_EQ(now, counts) << "counts changed by generation " << generation;
            swaps % 2 ? ensemble_lois_rand() : ensemble_lois_melange();
            if (swaps % 10 == 0) {  // new content now and then, as F1 and F2 give
                swaps % 20 ? init_plan_rect() : init_plan_rand();
                ASSERT_TRUE(count_values(counts));
            }
        }
    }
    EXPECT_EQ(swaps, 40);
}

}  // namespace
