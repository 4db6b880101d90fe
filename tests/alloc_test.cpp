// alloc_test.cpp -- the grid and rule operations allocate nothing, however
// often they run: counted by replacing the C library's allocation functions.
#include <gtest/gtest.h>

#include <cstdlib>

#include "alloc_counter.h"
#include "grid.h"
#include "headless_grid.h"
#include "rules.h"
#include "update_paths.h"

namespace {

const auto *const headless = ::testing::AddGlobalTestEnvironment(new HeadlessGrid);

struct Operation {
    const char *name;
    void (*run)(int round);
};

const Operation operations[] = {
    {"update_plan", [](int round) { update_plan(round & 1, (round >> 1) & 1); }},
    {"update scalar",
     [](int round) { update_plan_with(UPDATE_PATH_SCALAR, round & 1, round & 1); }},
    {"init_plan_rand", [](int) { init_plan_rand(); }},
    {"init_plan_rect", [](int) { init_plan_rect(); }},
    {"ensemble_lois_melange", [](int) { ensemble_lois_melange(); }},
    {"ensemble_lois_rand", [](int) { ensemble_lois_rand(); }},
    {"loi constructors",
     [](int round) {
         loi_duplique(round & 255);
         loi_permut_droite(round & 255);
         loi_permut_gauche(round & 255);
         loi_permut_rand(round & 255);
     }},
};

TEST(Allocations, NoneByTheGridAndRuleOperations)
{
    std::srand(3);
    init_plan_rand();
    ensemble_lois_melange();
    for (const Operation &op : operations) {
        SCOPED_TRACE(op.name);
        const long before = allocations_so_far();
        for (int round = 0; round < 100; round++)
            op.run(round);
        EXPECT_EQ(allocations_so_far() - before, 0);
    }
    // the counter itself works: a heap allocation is seen
    void *(*volatile allocate)(std::size_t) = std::malloc;  // not optimised away
    const long before = allocations_so_far();
    void *block = allocate(16);
    EXPECT_EQ(allocations_so_far() - before, 1);
    std::free(block);
}

}  // namespace
