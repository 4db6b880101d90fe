// grid_test.cpp -- the grid: block placement and wrap-around of the update,
// conservation, and the draws of the random fill and the rectangle pattern.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "grid.h"
#include "grid_values.h"
#include "headless_grid.h"
#include "rules.h"
#include "scripted_draws.h"

namespace {

const auto *const headless = ::testing::AddGlobalTestEnvironment(new HeadlessGrid);

const int last_x = GRID_WIDTH - 1;
const int last_y = GRID_HEIGHT - 1;

struct Cell {
    int x, y;
};

struct BlockCase {
    const char *name;
    int phase_x, phase_y;
    std::array<Cell, 4> block;  // TL, TR, BL, BR
};

// With every rule a clockwise turn, a block holding TL 1, TR 2, BL 3, BR 0
// becomes TL 3, TR 1, BL 0, BR 2; an empty grid elsewhere stays empty.
TEST(UpdatePlan, PlacesEachBlockByPhaseAndWrapsAtTheEdges)
{
    const BlockCase cases[] = {
        {"(0,0) top left", 0, 0, {{{0, 0}, {1, 0}, {0, 1}, {1, 1}}}},
        {"(0,0) bottom right",
         0,
         0,
         {{{last_x - 1, last_y - 1},
           {last_x, last_y - 1},
           {last_x - 1, last_y},
           {last_x, last_y}}}},
        {"(1,1) corners", 1, 1, {{{last_x, last_y}, {0, last_y}, {last_x, 0}, {0, 0}}}},
        {"(1,1) right edge", 1, 1, {{{last_x, 1}, {0, 1}, {last_x, 2}, {0, 2}}}},
        {"(1,1) bottom edge", 1, 1, {{{1, last_y}, {2, last_y}, {1, 0}, {2, 0}}}},
        {"(1,1) inside", 1, 1, {{{401, 151}, {402, 151}, {401, 152}, {402, 152}}}},
        {"(1,0) right edge", 1, 0, {{{last_x, 4}, {0, 4}, {last_x, 5}, {0, 5}}}},
        {"(1,0) bottom row", 1, 0, {{{5, last_y - 1}, {6, last_y - 1}, {5, last_y}, {6, last_y}}}},
        {"(0,1) bottom edge", 0, 1, {{{4, last_y}, {5, last_y}, {4, 0}, {5, 0}}}},
        {"(0,1) right column",
         0,
         1,
         {{{last_x - 1, 7}, {last_x, 7}, {last_x - 1, 8}, {last_x, 8}}}},
    };
    for (int index = 0; index < 256; index++)
        loi_permut_droite(index);

    for (const BlockCase &c : cases) {
        SCOPED_TRACE(c.name);
        fill_grid(0);
        const int before[4] = {1, 2, 3, 0};
        for (int k = 0; k < 4; k++)
            set_cell(c.block[k].x, c.block[k].y, before[k]);

        update_plan(c.phase_x, c.phase_y);

        const int after[4] = {3, 1, 0, 2};
        int non_zero = 0;
        for (int y = 0; y < GRID_HEIGHT; y++)
            for (int x = 0; x < GRID_WIDTH; x++)
                non_zero += cell(x, y) != 0;
        EXPECT_EQ(non_zero, 3);
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(cell(c.block[k].x, c.block[k].y), after[k]) << "position " << k;
    }
}

TEST(UpdatePlan, IdentityRulesLeaveTheGridUnchanged)
{
    for (int index = 0; index < 256; index++)
        loi_duplique(index);
    std::srand(5);
    init_plan_rand();
    std::vector<unsigned char> before = save_grid();
    for (int px = 0; px < 2; px++)
        for (int py = 0; py < 2; py++)
            update_plan(px, py);
    EXPECT_TRUE(same_grid(save_grid(), before));
}

TEST(UpdatePlan, ConservesTheCountOfEachValueOverManyGenerations)
{
    std::srand(31);
    init_plan_rand();
    init_plan_rect();  // large uniform areas as well as noise
    const grid_value_counts start = count_grid_values();
    ASSERT_EQ(start[4], 0);
    int px = 0, py = 1;
    for (int generation = 0; generation < 600; generation++) {
        if (generation % 400 == 0)
            ensemble_lois_rand();
        else if (generation % 200 == 0)
            ensemble_lois_melange();
        update_plan(px, py);
        px ^= 1;
        py ^= 1;
    }
    EXPECT_EQ(count_grid_values(), start);
}

TEST(InitPlanRand, TakesOneDrawForZeroAndTwoForAColour)
{
    // per cell: draws giving 0 (first draw not divisible by 3), or 1 to 3
    struct Pattern {
        std::vector<int> draws;
        int value;
    };
    const Pattern patterns[] = {
        {{1}, 0}, {{3, 4}, 2}, {{2}, 0}, {{0, 2}, 3}, {{6, 0}, 1}, {{3, 5}, 3}, {{7}, 0},
    };
    std::vector<int> draws;
    std::vector<unsigned char> expected;
    for (int c = 0; c < GRID_WIDTH * GRID_HEIGHT; c++) {
        const Pattern &p = patterns[c % 7];
        draws.insert(draws.end(), p.draws.begin(), p.draws.end());
        expected.push_back(static_cast<unsigned char>(p.value));
    }
    fill_grid(2);  // every cell is overwritten, whatever it held
    ScriptedDraws script(draws);
    init_plan_rand();
    EXPECT_EQ(script.draws_taken(), draws.size());
    EXPECT_TRUE(same_grid(save_grid(), expected));  // rows top to bottom, columns left to right
}

TEST(InitPlanRand, GivesTwoThirdsZeroAndTheRestEvenly)
{
    std::srand(77);
    init_plan_rand();
    grid_value_counts counts = count_grid_values();
    const double cells = GRID_WIDTH * GRID_HEIGHT;
    EXPECT_NEAR(counts[0], cells * 2 / 3, 2000);
    for (int v = 1; v < 4; v++)
        EXPECT_NEAR(counts[v], cells / 9, 1000) << "value " << v;
}

struct Rect {
    int x_draw, w_draw, y_draw, h_draw;
};

// Fills the grid by the rectangles' documented meaning, as the test expects it.
void expect_rect(std::vector<unsigned char> &grid, int x0, int x1, int y0, int y1, int value)
{
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++)
            grid[y * GRID_WIDTH + x] = static_cast<unsigned char>(value);
}

TEST(InitPlanRect, DrawsClipsAndLayersTheRectangles)
{
    const unsigned char sentinel = 0xEE;
    std::vector<Rect> rects = {
        {1595, 10, 1198, 74},  // 0: x 795, w 10, y 299 (the last row): clipped right and below
        {100, 20, 900, 4},     // 1: x 100..120, y = 900 % 600 / 2 = 150..154
        {110, 220, 905, 79},   // 2: x 110..130, y 152..156 (h 4): covers part of 1
        {0, 0, 0, 0},          // 3: one cell at (0, 0)
        {799, 199, 20, 0},     // 4: x 799 (the last column) only, y 10 only, value 0
    };
    // rectangles 5 to 1099 all fill the one cell (500, 200), so it ends with
    // the value of the last one drawn, 1099 % 4 = 3; drawn first to last
    // wrongly, it would keep rectangle 5's 1
    for (int k = 5; k < 1100; k++)
        rects.push_back({500, 0, 400, 0});
    std::vector<int> draws;
    for (const Rect &r : rects)
        draws.insert(draws.end(), {r.x_draw, r.w_draw, r.y_draw, r.h_draw});

    std::vector<unsigned char> expected(GRID_WIDTH * GRID_HEIGHT, sentinel);
    expect_rect(expected, 795, last_x, last_y, last_y, 0);
    expect_rect(expected, 100, 120, 150, 154, 1);
    expect_rect(expected, 110, 130, 152, 156, 2);
    expect_rect(expected, 0, 0, 0, 0, 3);
    expect_rect(expected, last_x, last_x, 10, 10, 0);
    expect_rect(expected, 500, 500, 200, 200, 3);

    fill_grid(sentinel);
    ScriptedDraws script(draws);
    init_plan_rect();
    EXPECT_EQ(script.draws_taken(), draws.size());
    EXPECT_TRUE(same_grid(save_grid(), expected));
}

}  // namespace
