// soak_test.cpp -- 100,000 frames of the viewer, headless, under keys held now
// and then as a user would: at 40 checkpoints all along, a frame's generation
// is checked against the plain model, the cell counts against the start, and
// the screen against the grid. Under a processor emulator, too slow for that
// many, the build may shorten it (SOAK_FRAMES); the test says so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "frame.h"
#include "grid.h"
#include "grid_values.h"
#include "headless_grid.h"
#include "reference_update.h"
#include "rules.h"

namespace {

const auto *const headless = ::testing::AddGlobalTestEnvironment(new HeadlessGrid);

#ifndef SOAK_FRAMES
#define SOAK_FRAMES 100000
#endif
const int soak_frames = SOAK_FRAMES;
const int checkpoint_count = 40;
const int rules_period = soak_frames / checkpoint_count;

// New content four times, a new rule set before each checkpoint, and F5 now
// and then (a random phase pair, often unequal).
bool new_content_in(int frame) { return frame % (soak_frames / 4) == 0; }

std::vector<int> keys_held_in(int frame)
{
    std::vector<int> held;
    if (new_content_in(frame))
        held.push_back(frame % (soak_frames / 2) == 0 ? KEY_F1 : KEY_F2);
    if (frame % rules_period == 0)
        held.push_back(frame % (2 * rules_period) == 0 ? KEY_F4 : KEY_F3);
    if (frame % 997 == 0)
        held.push_back(KEY_F5);
    return held;
}

TEST(Soak, HundredThousandFramesAgreeWithTheModelAtEveryCheckpoint)
{
    if (soak_frames != 100000)
        std::cout << "shortened to " << soak_frames << " frames for this build\n";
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
    for (int frame = 1; frame <= soak_frames; frame++) {
        const std::vector<int> held = keys_held_in(frame);
        for (int k : held)
            key[k] = 1;
        // a checkpoint: the frame after each new rule set, in which no key is held
        const bool checkpoint = frame % rules_period == 1 && held.empty();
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
    EXPECT_EQ(checkpoints, checkpoint_count);
    destroy_bitmap(buffer);
    destroy_bitmap(screen);
    screen = nullptr;
}

}  // namespace
