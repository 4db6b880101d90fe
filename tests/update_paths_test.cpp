// update_paths_test.cpp -- every update path of update_path_list.h that the
// processor offers, forced one by one, against the plain cell-by-cell oracle
// on many grids and rule sets; and the choice of path, against what the
// kernel says of the processor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#if defined(__aarch64__) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

#include "grid.h"
#include "grid_values.h"
#include "headless_grid.h"
#include "reference_update.h"
#include "rule_sets.h"
#include "rules.h"
#include "update_paths.h"

namespace {

const auto *const headless = ::testing::AddGlobalTestEnvironment(new HeadlessGrid);

// Runs both from the same grid and reports the first cell where they differ.
void expect_path_matches_oracle(update_path path, int phase_x, int phase_y)
{
    const grid_bytes start = save_grid();
    reference_update_plan(phase_x, phase_y);
    const grid_bytes expected = save_grid();
    load_grid(start);
    ASSERT_TRUE(update_plan_with(path, phase_x, phase_y))
        << update_path_name(path) << " refused: it is not available";
    EXPECT_TRUE(same_grid(save_grid(), expected))
        << update_path_name(path) << " at phase (" << phase_x << ", " << phase_y << ")";
}

void uniform_grid(int value) { fill_grid(static_cast<unsigned char>(value)); }

// noise on the outer rows and columns, one value inside: a path that mishandles
// an edge or the wrap-around cannot hide it in the bulk
void edges_differ_from_inside()
{
    init_plan_rand();
    for (int y = 1; y < GRID_HEIGHT - 1; y++)
        std::memset(plan->line[y] + 1, 2, GRID_WIDTH - 2);
}

// a grid or a rule set to start from
struct SetUpCase {
    const char *name;
    void (*make)();
};

const SetUpCase grid_cases[] = {
    {"random", init_plan_rand},
    {"rectangles",
     [] {
         init_plan_rand();
         init_plan_rect();
     }},
    {"all 0", [] { uniform_grid(0); }},
    {"all 1", [] { uniform_grid(1); }},
    {"all 2", [] { uniform_grid(2); }},
    {"all 3", [] { uniform_grid(3); }},
    {"edges differ", edges_differ_from_inside},
};

const SetUpCase rules_cases[] = {
    {"random set", ensemble_lois_rand},
    {"mixed set", ensemble_lois_melange},
    {"identity", identity_rules},
};

const int phase_pairs[4][2] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}};

class UpdatePaths : public ::testing::TestWithParam<update_path> {
protected:
    void SetUp() override
    {
        if (!update_path_available(GetParam()))
            GTEST_SKIP() << update_path_name(GetParam()) << " is not offered by this processor";
    }
};

TEST_P(UpdatePaths, MatchOracleOverSuccessiveGenerations)
{
    std::srand(4242);
    for (const SetUpCase &g : grid_cases) {
        for (const SetUpCase &r : rules_cases) {
            for (const auto &phase : phase_pairs) {
                SCOPED_TRACE(::testing::Message() << g.name << ", " << r.name << ", first phase ("
                                                  << phase[0] << ", " << phase[1] << ")");
                g.make();
                r.make();
                int px = phase[0], py = phase[1];
                for (int generation = 0; generation < 4; generation++) {
                    expect_path_matches_oracle(GetParam(), px, py);
                    px ^= 1;
                    py ^= 1;
                }
            }
        }
    }
}

TEST_P(UpdatePaths, ReadRulesAsTheyStandAtEachCall)
{
    std::srand(17);
    init_plan_rand();
    ensemble_lois_melange();
    expect_path_matches_oracle(GetParam(), 0, 0);
    // rewrite entries directly, as a caller may; the next call must see them
    for (int index = 0; index < 256; index += 3)
        loi_permut_rand(index);
    expect_path_matches_oracle(GetParam(), 1, 1);
    identity_rules();
    const grid_bytes before = save_grid();
    ASSERT_TRUE(update_plan_with(GetParam(), 1, 0));
    EXPECT_TRUE(same_grid(save_grid(), before));
}

// Cells outside 0 to 3 break update_plan's precondition: their blocks get an
// unspecified new content, but no path may read outside lois for them (the
// sanitizer build catches a read past it). Whatever a block held, it gets
// one of lois's entries, so the grid holds only 0 to 3 again.
TEST_P(UpdatePaths, ReadNothingOutsideTheRulesWhateverTheCellsHold)
{
    std::srand(99);
    ensemble_lois_rand();
    const SetUpCase cases[] = {
        {"every cell 0xFF", [] { fill_grid(0xFF); }},
        {"random bytes",
         [] {
             for (int y = 0; y < GRID_HEIGHT; y++)
                 for (int x = 0; x < GRID_WIDTH; x++)
                     set_cell(x, y, std::rand() % 256);
         }},
    };
    for (const SetUpCase &c : cases) {
        for (const auto &phase : phase_pairs) {
            SCOPED_TRACE(::testing::Message()
                         << c.name << ", phase (" << phase[0] << ", " << phase[1] << ")");
            c.make();
            ASSERT_TRUE(update_plan_with(GetParam(), phase[0], phase[1]));
            EXPECT_EQ(count_grid_values()[4], 0) << "cells outside 0 to 3 after the update";
        }
    }
}

// Every path of update_path_list.h.
std::vector<update_path> every_update_path()
{
    std::vector<update_path> paths;
    for (int path = 0; path < UPDATE_PATH_COUNT; path++)
        paths.push_back(static_cast<update_path>(path));
    return paths;
}

INSTANTIATE_TEST_SUITE_P(Each, UpdatePaths, ::testing::ValuesIn(every_update_path()),
                         [](const ::testing::TestParamInfo<update_path> &info) {
                             return std::string(update_path_name(info.param));
                         });

// The two oracles share no code: where they agree, neither has a fault of its
// own. update_plan, whichever path it takes, must agree with both.
TEST(Oracles, AgreeWithEachOtherAndWithUpdatePlan)
{
    std::srand(2024);
    for (const auto &phase : phase_pairs) {
        SCOPED_TRACE(::testing::Message() << "phase " << phase[0] << "," << phase[1]);
        ensemble_lois_rand();
        init_plan_rand();
        const grid_bytes start = save_grid();
        const grid_bytes modelled = model_generation(start, phase[0], phase[1]);
        reference_update_plan(phase[0], phase[1]);
        EXPECT_TRUE(same_grid(save_grid(), modelled)) << "the oracles disagree";
        load_grid(start);
        update_plan(phase[0], phase[1]);
        EXPECT_TRUE(same_grid(save_grid(), modelled)) << "update_plan";
    }
}

// A path that the processor does not offer is refused, and the grid left
// as it was: forced, it would otherwise run as something else, or fault.
TEST(UpdatePlanWith, RefusesAPathThatIsNotAvailable)
{
    int refused = 0;
    for (update_path path : every_update_path()) {
        if (update_path_available(path))
            continue;
        SCOPED_TRACE(update_path_name(path));
        std::srand(5);
        init_plan_rand();
        ensemble_lois_rand();
        const grid_bytes before = save_grid();
        EXPECT_FALSE(update_plan_with(path, 0, 0));
        EXPECT_TRUE(same_grid(save_grid(), before));
        refused++;
    }
    std::cout << refused << " paths not available here, each refused\n";
}

// The processor's features as the kernel reports them, under the names that
// it uses: on 64-bit Arm from the auxiliary vector, on x86 from /proc/cpuinfo
// (under a processor emulator that file is the host's, and the test script
// names the path instead).
std::vector<std::string> kernel_features()
{
    std::vector<std::string> features;
#if defined(__aarch64__) && defined(__linux__)
    if (getauxval(AT_HWCAP) & HWCAP_ASIMD)
        features.push_back("asimd");
#elif defined(__x86_64__)
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("flags", 0) == 0) {
            std::istringstream words(line.substr(line.find(':') + 1));
            for (std::string word; words >> word;)
                features.push_back(word);
            break;
        }
    }
#endif
    return features;
}

// Whether the kernel reports every feature that the path needs
// (update_path_list.h).
bool meets(update_path path, const std::vector<std::string> &features)
{
    std::istringstream needs(update_path_needs(path));
    for (std::string feature; needs >> feature;)
        if (std::find(features.begin(), features.end(), feature) == features.end())
            return false;
    return true;
}

// Paths come in the order of speed: update_plan must take the last one whose
// needs the processor meets. BLOCKCA_EXPECTED_PATH, when set (as under an
// emulated processor), names the path that the run must use; otherwise the
// kernel's flags tell it.
TEST(UpdatePlan, UsesTheFastestPathTheProcessorOffers)
{
    const char *stated = std::getenv("BLOCKCA_EXPECTED_PATH");
    std::string expected = stated != nullptr ? stated : "";
    if (stated == nullptr) {
        const std::vector<std::string> features = kernel_features();
        for (update_path path : every_update_path()) {
            SCOPED_TRACE(update_path_name(path));
            EXPECT_EQ(update_path_available(path), meets(path, features));
            if (meets(path, features))
                expected = update_path_name(path);
        }
    }
    EXPECT_EQ(update_path_name(update_path_chosen()), expected);
    std::cout << "update_plan uses the " << update_path_name(update_path_chosen())
              << " path; the paths available here:";
    for (update_path path : every_update_path())
        if (update_path_available(path))
            std::cout << " " << update_path_name(path);
    std::cout << "\n";
}

}  // namespace
