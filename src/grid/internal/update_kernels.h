// update_kernels.h -- what the update paths share: the walk over the block
// rows of one generation, with the wrap-around at the right and bottom edges,
// and the scalar span kernel that finishes what a vector kernel leaves over.
// Internal to the grid module: each path supplies only its span kernel.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <cstring>

#include "grid.h"
#include "path_entries.h"
#include "rules.h"

// The paths read two cells, or a rule's four bytes, as one integer.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the grid update assumes a little-endian processor"
#endif

// The last column and row: at phase 1 the blocks that start there wrap around.
constexpr int LAST_COLUMN = GRID_WIDTH - 1;
constexpr int LAST_ROW = GRID_HEIGHT - 1;

// The two grid rows that the blocks of block row y span; at phase 1 the last
// block row (y = LAST_ROW) takes row 0 as its lower half.
struct block_row {
    std::uint8_t *top;
    std::uint8_t *bottom;
};

static inline block_row grid_block_row(int y)
{
    return {plan->line[y], plan->line[y == LAST_ROW ? 0 : y + 1]};
}

// lois[index] is four bytes, TL, TR, BL, BR: read as one little-endian 32-bit
// word, its low half is the new top pair and its high half the new bottom pair.
static inline std::uint32_t rule_word(unsigned index)
{
    std::uint32_t word;
    std::memcpy(&word, lois[index], 4);
    return word;
}

// The rule table as 256 bytes, one per rule: the block index of the entry's
// new content, new TL | TR << 2 | BL << 4 | BR << 6. The vector paths look
// rules up in it as bytes, and build it again at every generation, so that it
// is never stale.
static inline void pack_rule_bytes(std::uint8_t packed[256])
{
    for (int index = 0; index < 256; index++)
        packed[index] =
            static_cast<std::uint8_t>((lois[index][0] & 3) | (lois[index][1] & 3) << 2 |
                                      (lois[index][2] & 3) << 4 | (lois[index][3] & 3) << 6);
}

// At horizontal phase 1 the block at the last column takes column 0 as its
// right half. The index is kept to 0-255 like every path's, whatever the cells
// hold.
static inline void update_wrap_block(block_row rows)
{
    unsigned index = (rows.top[LAST_COLUMN] | rows.top[0] << 2 | rows.bottom[LAST_COLUMN] << 4 |
                      rows.bottom[0] << 6) &
                     0xFF;
    rows.top[LAST_COLUMN] = static_cast<std::uint8_t>(lois[index][0]);
    rows.top[0] = static_cast<std::uint8_t>(lois[index][1]);
    rows.bottom[LAST_COLUMN] = static_cast<std::uint8_t>(lois[index][2]);
    rows.bottom[0] = static_cast<std::uint8_t>(lois[index][3]);
}

// One generation at the partition (phase_x, phase_y). span(rows, first, count)
// updates the blocks of a row pair that lie wholly inside the grid: bytes
// first to first + count - 1 of both rows, count even, the first block at first.
//
// Blocks of one generation never share a cell, so each block may be read and
// written in place, in any order and any number at a time, without a second
// buffer: a span kernel may load many blocks, then store them all.
template <typename SpanKernel>
static inline void walk_block_rows(int phase_x, int phase_y, SpanKernel span)
{
    for (int y = phase_y; y <= LAST_ROW; y += 2) {
        block_row rows = grid_block_row(y);
        span(rows, phase_x, GRID_WIDTH - 2 * phase_x);
        if (phase_x == 1)
            update_wrap_block(rows);
    }
}

// The scalar span kernel: two cells per load, one 32-bit rule word per block.
static inline void update_span_scalar(block_row rows, int first, int count)
{
    std::uint8_t *top = rows.top + first;
    std::uint8_t *bottom = rows.bottom + first;
    for (int x = 0; x < count; x += 2) {
        std::uint16_t top_pair, bottom_pair;
        std::memcpy(&top_pair, top + x, 2);
        std::memcpy(&bottom_pair, bottom + x, 2);
        // TL | BL << 4 | TR << 8 | BR << 12; folding bits 8 to 15 down by six
        // gives TL | TR << 2 | BL << 4 | BR << 6 (cells are 0 to 3)
        std::uint32_t cells = top_pair | std::uint32_t{bottom_pair} << 4;
        std::uint32_t word = rule_word((cells | cells >> 6) & 0xFF);
        std::uint16_t new_top = static_cast<std::uint16_t>(word);
        std::uint16_t new_bottom = static_cast<std::uint16_t>(word >> 16);
        std::memcpy(top + x, &new_top, 2);
        std::memcpy(bottom + x, &new_bottom, 2);
    }
}
