// frame_test.cpp -- one frame of the viewer, run headless on a memory screen:
// the phase each generation runs at and the flip after it, the order of the
// keys' operations and of their draws, the grid shown in its band; and the
// keys a frame acts on, held or pressed since the frame before.
#include <gtest/gtest.h>

#include <vector>

#include "controls.h"
#include "frame.h"
#include "grid.h"
#include "headless_grid.h"
#include "reference_update.h"
#include "rule_sets.h"
#include "rules.h"
#include "scripted_draws.h"

namespace {

const auto *const headless = ::testing::AddGlobalTestEnvironment(new HeadlessGrid);

const int function_keys[] = {KEY_F1, KEY_F2, KEY_F3, KEY_F4, KEY_F5};

std::vector<signed char> rule_table() { return {&lois[0][0], &lois[0][0] + sizeof lois}; }

// A frame with a memory bitmap for its screen, and a back buffer whose rows
// around the band hold a value no cell takes, so a copy that strays shows.
class Frame : public ::testing::Test {
protected:
    static constexpr int margin_value = 7;
    BITMAP *buffer = nullptr;
    int phase_x = 0, phase_y = 0;

    void SetUp() override
    {
        screen = create_bitmap(DISPLAY_WIDTH, DISPLAY_HEIGHT);
        buffer = create_bitmap(DISPLAY_WIDTH, DISPLAY_HEIGHT);
        ASSERT_NE(screen, nullptr);
        ASSERT_NE(buffer, nullptr);
        clear_to_color(buffer, margin_value);
        resend_whole_screen();  // a new screen, which shows nothing yet
    }

    void TearDown() override
    {
        for (int k : function_keys)
            key[k] = 0;
        destroy_bitmap(buffer);
        destroy_bitmap(screen);
        screen = nullptr;
    }

    // The screen's rows first_row to last_row show the grid in its band and the
    // back buffer's margins around it, or the first pixel that is wrong.
    ::testing::AssertionResult screen_shows_the_grid(int first_row = 0,
                                                     int last_row = DISPLAY_HEIGHT - 1)
    {
        for (int y = first_row; y <= last_row; y++) {
            for (int x = 0; x < DISPLAY_WIDTH; x++) {
                const bool in_band = y >= BAND_TOP && y < BAND_TOP + GRID_HEIGHT;
                const int expected = in_band ? cell(x, y - BAND_TOP) : margin_value;
                if (screen->line[y][x] != expected)
                    return ::testing::AssertionFailure()
                           << "screen pixel (" << x << ", " << y << ") is "
                           << int(screen->line[y][x]) << ", expected " << expected;
            }
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(Frame, AlternatesThePhasesFromZeroZeroWithNoKeyHeldAndShowsEachGeneration)
{
    std::srand(12);
    init_plan_rand();
    ensemble_lois_rand();
    ScriptedDraws no_draws({});  // a frame with no key held draws nothing
    const int expected_phases[4][2] = {{0, 0}, {1, 1}, {0, 0}, {1, 1}};
    for (const auto &phase : expected_phases) {
        SCOPED_TRACE(::testing::Message()
                     << "generation at (" << phase[0] << ", " << phase[1] << ")");
        const grid_bytes expected = model_generation(save_grid(), phase[0], phase[1]);
        run_frame(buffer, phase_x, phase_y);
        EXPECT_TRUE(same_grid(save_grid(), expected));
        EXPECT_EQ(phase_x, phase[0] ^ 1);
        EXPECT_EQ(phase_y, phase[1] ^ 1);
        EXPECT_TRUE(screen_shows_the_grid());
    }
}

// The rows around the band never change, so once the first frame has sent the
// whole back buffer, only the band goes to the screen: marks on the screen's
// rows stay outside the band and are overwritten inside it, until the whole
// screen is asked for again.
TEST_F(Frame, SendsTheWholeBackBufferFirstThenOnlyTheBandUntilAskedAgain)
{
    std::srand(3);
    init_plan_rand();
    identity_rules();
    ScriptedDraws no_draws({});
    run_frame(buffer, phase_x, phase_y);
    EXPECT_TRUE(screen_shows_the_grid()) << "the first frame";

    const int mark = 9;  // no cell and no margin holds it
    const int edge_rows[] = {0,
                             BAND_TOP - 1,
                             BAND_TOP,
                             BAND_TOP + GRID_HEIGHT - 1,
                             BAND_TOP + GRID_HEIGHT,
                             DISPLAY_HEIGHT - 1};
    for (int y : edge_rows)
        screen->line[y][DISPLAY_WIDTH / 2] = mark;
    run_frame(buffer, phase_x, phase_y);
    EXPECT_TRUE(screen_shows_the_grid(BAND_TOP, BAND_TOP + GRID_HEIGHT - 1)) << "the band";
    for (int y : {0, BAND_TOP - 1, BAND_TOP + GRID_HEIGHT, DISPLAY_HEIGHT - 1})
        EXPECT_EQ(screen->line[y][DISPLAY_WIDTH / 2], mark) << "row " << y << " was sent again";

    resend_whole_screen();
    run_frame(buffer, phase_x, phase_y);
    EXPECT_TRUE(screen_shows_the_grid()) << "the frame after resend_whole_screen";
}

// The draws that each key's operation takes from the script below, and what
// they make: a grid of zeros (F1), one cell of value 3 at (10, 10) drawn over
// it 1100 times (F2), even arrangements that come back to the identity (F3),
// clockwise quarter turns (F4), and the phase pair (1, 0) (F5).
std::vector<int> draws_of(int key_code)
{
    std::vector<int> draws;
    auto repeat = [&draws](int times, std::vector<int> pattern) {
        for (int i = 0; i < times; i++)
            draws.insert(draws.end(), pattern.begin(), pattern.end());
    };
    switch (key_code) {
    case KEY_F1:
        repeat(GRID_WIDTH * GRID_HEIGHT, {1});  // one draw per cell, not divisible by 3: 0
        break;
    case KEY_F2:
        repeat(1100, {10, 0, 20, 0});  // x 10, width 1, y 20 / 2, height 1
        break;
    case KEY_F3:
        repeat(256 * 16, {0, 1});  // 16 swaps of TL and TR: back where they were
        break;
    case KEY_F4:
        repeat(256, {1, 1});  // not an identity (1 % 3), a clockwise turn (1 % 2)
        break;
    case KEY_F5:
        draws = {1, 0};  // horizontal phase 1, vertical phase 0
        break;
    }
    return draws;
}

// What the operations leave for the generation: the grid that they start
// from, as it was, or F1's zeros with F2's one cell of 3 at (10, 10).
void grid_kept(grid_bytes &) {}

void zeros_and_one_cell_of_three(grid_bytes &grid)
{
    grid.assign(grid.size(), 0);
    grid[10 * GRID_WIDTH + 10] = 1099 % 4;  // the last rectangle's value
}

struct KeysCase {
    const char *name;
    std::vector<int> held;
    int generation_phase[2];              // the phase pair the generation must run at
    void (*grid_left)(grid_bytes &grid);  // the grid the operations leave
    void (*rules_left)();                 // makes the rule set they leave
};

// Each case starts from a random grid with identity rules at phase (0, 0).
// The operations must take their draws in the order F1 to F5 and leave the
// grid and the rules that the script makes; a generation at the wrong phase,
// or a flip before F5 draws, shows in the grid and in the phases after it.
TEST_F(Frame, RunsTheKeysOperationsInOrderBeforeTheGenerationAndFlipsAfterIt)
{
    const KeysCase cases[] = {
        {"F5 alone", {KEY_F5}, {1, 0}, grid_kept, identity_rules},
        {"all five keys",
         {KEY_F1, KEY_F2, KEY_F3, KEY_F4, KEY_F5},
         {1, 0},
         zeros_and_one_cell_of_three,
         clockwise_rules},
    };
    for (const KeysCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::srand(21);
        init_plan_rand();
        identity_rules();
        phase_x = phase_y = 0;

        // what the held keys' operations leave, then one generation of it
        std::vector<int> script;
        for (int held : c.held) {
            const std::vector<int> draws = draws_of(held);
            script.insert(script.end(), draws.begin(), draws.end());
        }
        grid_bytes before_generation = save_grid();
        c.grid_left(before_generation);
        c.rules_left();
        const std::vector<signed char> expected_rules = rule_table();
        const grid_bytes expected =
            model_generation(before_generation, c.generation_phase[0], c.generation_phase[1]);
        identity_rules();

        for (int held : c.held)
            key[held] = 1;
        ScriptedDraws draws(script);
        run_frame(buffer, phase_x, phase_y);
        for (int held : c.held)
            key[held] = 0;

        EXPECT_EQ(draws.draws_taken(), script.size());
        EXPECT_TRUE(rule_table() == expected_rules) << "the rules the operations leave";
        EXPECT_TRUE(same_grid(save_grid(), expected));
        EXPECT_EQ(phase_x, c.generation_phase[0] ^ 1);
        EXPECT_EQ(phase_y, c.generation_phase[1] ^ 1);
        EXPECT_TRUE(screen_shows_the_grid());
    }
}

// The library's input thread reports each press and release through the
// low-level callback; these cases call it as that thread would.
TEST(KeyActs, TakesAPressOnceAndAHeldKeyInEveryFrame)
{
    const int released = 0x80;
    watch_controls();
    struct Step {
        const char *what;
        void (*happen)();
        std::vector<bool> acts;  // key_acts in each of the next frames
    };
    const Step steps[] = {
        {"nothing", [] {}, {false}},
        {"pressed and let go between two frames",
         [] {
             keyboard_lowlevel_callback(KEY_F2);
             keyboard_lowlevel_callback(KEY_F2 | released);
         },
         {true, false, false}},
        {"pressed twice between two frames",
         [] {
             for (int twice = 0; twice < 2; twice++) {
                 keyboard_lowlevel_callback(KEY_F2);
                 keyboard_lowlevel_callback(KEY_F2 | released);
             }
         },
         {true, false}},
        {"held",
         [] {
             keyboard_lowlevel_callback(KEY_F2);
             key[KEY_F2] = 1;
         },
         {true, true, true}},
        {"let go after acting while held",
         [] {
             key[KEY_F2] = 0;
             keyboard_lowlevel_callback(KEY_F2 | released);
         },
         {false}},
        // a held key's autorepeats come as presses with no release between
        // them, before and after a frame reads the key
        {"held again, autorepeating",
         [] {
             keyboard_lowlevel_callback(KEY_F2);
             key[KEY_F2] = 1;
             for (int repeat = 0; repeat < 3; repeat++)
                 keyboard_lowlevel_callback(KEY_F2);
         },
         {true, true}},
        {"let go after one more autorepeat",
         [] {
             keyboard_lowlevel_callback(KEY_F2);
             key[KEY_F2] = 0;
             keyboard_lowlevel_callback(KEY_F2 | released);
         },
         {false, false}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.happen();
        for (std::size_t frame = 0; frame < step.acts.size(); frame++)
            EXPECT_EQ(key_acts(KEY_F2), step.acts[frame]) << "frame " << frame;
        EXPECT_FALSE(key_acts(KEY_F3)) << "another key";
    }
}

}  // namespace
