// rules_test.cpp -- the block rule table: index layout, the four constructors
// and the draws of the two generators.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "rules.h"
#include "scripted_draws.h"

namespace {

using Block = std::array<int, 4>;  // TL, TR, BL, BR

Block entry(int index) { return {lois[index][0], lois[index][1], lois[index][2], lois[index][3]}; }

Block cells_of(int index)
{
    return {index & 3, (index >> 2) & 3, (index >> 4) & 3, (index >> 6) & 3};
}

int index_of(const Block &b) { return b[0] | b[1] << 2 | b[2] << 4 | b[3] << 6; }

// 0x55 is no cell value: an entry that still holds it was never written
const signed char junk = 0x55;
void fill_with_junk() { std::memset(lois, junk, sizeof lois); }

// The entries that still hold junk, all four bytes of them.
int untouched_entries()
{
    int count = 0;
    for (int index = 0; index < 256; index++)
        count += entry(index) == Block{junk, junk, junk, junk};
    return count;
}

// The twelve even arrangements of the cells 0, 1, 2, 3 (index 228).
const std::set<Block> even_arrangements_of_228 = {
    {0, 1, 2, 3}, {0, 2, 3, 1}, {0, 3, 1, 2}, {1, 0, 3, 2}, {1, 2, 0, 3}, {1, 3, 2, 0},
    {2, 0, 1, 3}, {2, 1, 3, 0}, {2, 3, 0, 1}, {3, 0, 2, 1}, {3, 1, 0, 2}, {3, 2, 1, 0},
};

struct FixedRuleCase {
    const char *name;
    void (*constructor)(int);
    int index;
    Block expected;
};

TEST(FixedRules, WriteTheDocumentedArrangementIntoTheirOwnEntryOnly)
{
    const FixedRuleCase cases[] = {
        // index 228 = 0b11'10'01'00: TL 0 in the lowest bits, BR 3 in the highest
        {"duplique 228", loi_duplique, 228, {0, 1, 2, 3}},
        {"droite 228", loi_permut_droite, 228, {2, 0, 3, 1}},
        {"gauche 228", loi_permut_gauche, 228, {1, 3, 0, 2}},
        {"droite 80", loi_permut_droite, 80, {1, 0, 1, 0}},  // ones in the left column
        {"gauche 80", loi_permut_gauche, 80, {0, 1, 0, 1}},  // ones in the right column
        {"duplique 27", loi_duplique, 27, {3, 2, 1, 0}},
    };
    for (const FixedRuleCase &c : cases) {
        SCOPED_TRACE(c.name);
        fill_with_junk();
        c.constructor(c.index);
        EXPECT_EQ(entry(c.index), c.expected);
        EXPECT_EQ(untouched_entries(), 255) << "only the one entry is written";
    }
}

TEST(FixedRules, TurnsUndoEachOtherAndFourTurnsRestore)
{
    for (int index = 0; index < 256; index++) {
        SCOPED_TRACE(index);
        loi_permut_droite(index);
        int turned = index_of(entry(index));
        loi_permut_gauche(turned);
        EXPECT_EQ(index_of(entry(turned)), index);

        int block = index;
        for (int turn = 0; turn < 4; turn++) {
            loi_permut_droite(block);
            block = index_of(entry(block));
        }
        EXPECT_EQ(block, index);
    }
}

TEST(FixedRules, OnlyUniformBlocksAreFixedByATurn)
{
    for (int index = 0; index < 256; index++) {
        bool uniform = index == 0 || index == 85 || index == 170 || index == 255;
        loi_permut_droite(index);
        EXPECT_EQ(index_of(entry(index)) == index, uniform) << "index " << index;
        loi_permut_gauche(index);
        EXPECT_EQ(index_of(entry(index)) == index, uniform) << "index " << index;
    }
}

TEST(LoiPermutRand, GivesExactlyTheTwelveEvenArrangements)
{
    std::srand(12345);
    std::set<Block> seen;
    for (int trial = 0; trial < 3000; trial++) {
        loi_permut_rand(228);
        Block b = entry(228);
        ASSERT_EQ(even_arrangements_of_228.count(b), 1u)
            << "odd arrangement " << b[0] << b[1] << b[2] << b[3];
        seen.insert(b);
    }
    EXPECT_EQ(seen, even_arrangements_of_228);
}

TEST(LoiPermutRand, RedrawsASecondPositionEqualToTheFirst)
{
    // swap 1: 6 -> BL, 2 -> BL again so it is discarded, 7 -> BR: BL and BR swap;
    // swaps 2 to 16: TL and TR, fifteen times, so they end swapped once
    std::vector<int> draws = {6, 2, 7};
    for (int swap = 0; swap < 15; swap++) {
        draws.push_back(4);  // TL
        draws.push_back(5);  // TR
    }
    ScriptedDraws script(draws);
    loi_permut_rand(228);
    EXPECT_EQ(entry(228), (Block{1, 0, 3, 2}));
    EXPECT_EQ(script.draws_taken(), draws.size());
}

TEST(LoiPermutRand, UniformBlockTakesAllItsDrawsAndStaysUniform)
{
    std::vector<int> draws;
    for (int swap = 0; swap < 16; swap++) {
        draws.push_back(swap);
        draws.push_back(swap + 1);
    }
    ScriptedDraws script(draws);
    loi_permut_rand(170);
    EXPECT_EQ(entry(170), (Block{2, 2, 2, 2}));
    EXPECT_EQ(script.draws_taken(), 32u);
}

// The draws of each entry's 16 swaps, by the order in which the entries are
// built: the n-th entry built gets arrangement n % 3. Entries built in any
// other order than 0 to 255 come out with the wrong arrangement.
TEST(EnsembleLoisRand, BuildsTheEntriesInAscendingOrder)
{
    using Swaps = std::vector<int>;  // 16 pairs of position draws
    auto repeat = [](Swaps pair, int times) {
        Swaps draws;
        for (int t = 0; t < times; t++)
            draws.insert(draws.end(), pair.begin(), pair.end());
        return draws;
    };
    auto join = [](Swaps a, const Swaps &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Swaps arrangements[3] = {
        repeat({0, 1}, 16),                      // TL, TR swapped back
        join(repeat({0, 1}, 15), {2, 3}),        // rows' cells swapped
        join(repeat({0, 1}, 14), {0, 2, 1, 3}),  // top and bottom swapped
    };
    auto arranged = [](const Block &b, int arrangement) -> Block {
        if (arrangement == 1)
            return {b[1], b[0], b[3], b[2]};
        if (arrangement == 2)
            return {b[2], b[3], b[0], b[1]};
        return b;
    };
    std::vector<int> draws;
    for (int n = 0; n < 256; n++)
        draws = join(draws, arrangements[n % 3]);
    ScriptedDraws script(draws);
    ensemble_lois_rand();
    EXPECT_EQ(script.draws_taken(), draws.size());
    for (int index = 0; index < 256; index++)
        EXPECT_EQ(entry(index), arranged(cells_of(index), index % 3)) << "index " << index;
}

TEST(EnsembleLoisMelange, ChoosesEachEntryFromItsOwnDraws)
{
    // entry 0: 3 -> identity; entry 1: 4 then odd 7 -> clockwise;
    // entry 2: 5 then even 8 -> counter-clockwise; entries 3 to 255: 0 -> identity
    std::vector<int> draws = {3, 4, 7, 5, 8};
    // appended, not resized: GCC 16 at -O2 warns (-Warray-bounds) of a fill
    // in place that resize's reallocation rules out
    draws.insert(draws.end(), 253, 0);
    ScriptedDraws script(draws);
    fill_with_junk();
    ensemble_lois_melange();

    EXPECT_EQ(script.draws_taken(), draws.size());
    EXPECT_EQ(entry(0), (Block{0, 0, 0, 0}));
    EXPECT_EQ(entry(1), (Block{0, 1, 0, 0}));  // TL's 1 moved to TR
    EXPECT_EQ(entry(2), (Block{0, 0, 2, 0}));  // TL's 2 moved to BL
    for (int index = 3; index < 256; index++)
        EXPECT_EQ(entry(index), cells_of(index)) << "index " << index;
}

struct GeneratorCase {
    const char *name;
    void (*generator)();
};

TEST(RuleSetGenerators, EveryEntryRearrangesItsOwnBlock)
{
    const GeneratorCase generators[] = {
        {"melange", ensemble_lois_melange},
        {"rand", ensemble_lois_rand},
    };
    std::srand(7);
    for (const GeneratorCase &g : generators) {
        SCOPED_TRACE(g.name);
        fill_with_junk();  // a generator must rewrite every entry
        g.generator();
        for (int index = 0; index < 256; index++) {
            Block got = entry(index);
            Block own = cells_of(index);
            std::sort(got.begin(), got.end());
            std::sort(own.begin(), own.end());
            EXPECT_EQ(got, own) << "index " << index;
        }
    }
}

TEST(EnsembleLoisMelange, BuildsOnlyIdentitiesAndQuarterTurnsInAllThree)
{
    std::srand(99);
    int identities = 0, clockwise = 0, counter = 0;
    for (int round = 0; round < 20; round++) {
        ensemble_lois_rand();  // what melange leaves must not depend on this
        ensemble_lois_melange();
        for (int index = 0; index < 256; index++) {
            Block got = entry(index);
            loi_duplique(index);
            bool is_identity = entry(index) == got;
            loi_permut_droite(index);
            bool is_clockwise = entry(index) == got;
            Block clockwise_block = entry(index);
            loi_permut_gauche(index);
            bool is_counter = entry(index) == got;
            ASSERT_TRUE(is_identity || is_clockwise || is_counter) << "index " << index;
            // uniform blocks, and blocks a half turn maps to themselves, cannot tell
            // the three (or the two turns) apart
            if (entry(index) == clockwise_block)
                continue;
            identities += is_identity;
            clockwise += is_clockwise;
            counter += is_counter;
        }
    }
    // 20 sets of 240 telling entries: a third each
    EXPECT_NEAR(identities, 1600, 200);
    EXPECT_NEAR(clockwise, 1600, 200);
    EXPECT_NEAR(counter, 1600, 200);
}

}  // namespace
