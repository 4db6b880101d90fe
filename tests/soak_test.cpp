// soak_test.cpp -- 100,000 frames of the viewer, headless, under keys held now
// and then as a user would: at checkpoints all along, a frame's generation is
// checked against the plain model, the cell counts against the start, and the
// screen against the grid.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame.h"
#include "grid.h"
#include "grid_values.h"
#include "headless_grid.h"
#include "reference_update.h"
#include "rules.h"

namespace {

const auto *const headless = ::testing::AddGlobalTestEnvironment(new HeadlessGrid);

// New content every 25,000 frames, a new rule set every 2,500, and F5 now and
// then (a random phase pair, often unequal).
bool new_content_in(int frame) { return frame % 25000 == 0; }

std::vector<int> keys_held_in(int frame)
{
    std::vector<int> held;
    if (new_content_in(frame))
        held.push_back(frame % 50000 == 0 ? KEY_F1 : KEY_F2);
    if (frame % 2500 == 0)
        held.push_back(frame % 5000 == 0 ? KEY_F4 : KEY_F3);
    if (frame % 997 == 0)
        held.push_back(KEY_F5);
    return held;
}

TEST(Soak, HundredThousandFramesAgreeWithTheModelAtEveryCheckpoint)
{
    screen = create_bitmap(DISPLAY_WIDTH, DISPLAY_HEIGHT);
    BITMAP *buffer = create_bitmap(DISPLAY_WIDTH, DISPLAY_HEIGHT);
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(buffer, nullptr);
    std::srand(8086);
    init_plan_rand();
    ensemble_lois_melange();
    grid_value_counts counts = count_grid_values();
    int phase_x = 0, phase_y = 0;
    int checkpoints = 0;
    for (int frame = 1; frame <= 100000; frame++) {
        const std::vector<int> held = keys_held_in(frame);
        for (int k : held)
            key[k] = 1;
        // a checkpoint: the frame after each new rule set, in which no key is held
        const bool checkpoint = frame % 2500 == 1 && held.empty();
        grid_bytes expected;
        if (checkpoint)
            expected = model_generation(save_grid(), phase_x, phase_y);
        run_frame(buffer, phase_x, phase_y);
        for (int k : held)
            key[k] = 0;
        if (new_content_in(frame))
            counts = count_grid_values();
        if (!checkpoint)
            continue;
        checkpoints++;
        ASSERT_TRUE(same_grid(save_grid(), expected)) << "frame " << frame;
        const grid_value_counts now = count_grid_values();
        ASSERT_EQ(now[4], 0) << "cells left 0 to 3 by frame " << frame;
        ASSERT_EQ(now, counts) << "counts changed by frame " << frame;
        for (int y = 0; y < GRID_HEIGHT; y++)
            ASSERT_EQ(0, std::memcmp(screen->line[BAND_TOP + y], plan->line[y], GRID_WIDTH))
                << "row " << y << " of the band, frame " << frame;
    }
    EXPECT_EQ(checkpoints, 40);
    destroy_bitmap(buffer);
    destroy_bitmap(screen);
    screen = nullptr;
}

}  // namespace
