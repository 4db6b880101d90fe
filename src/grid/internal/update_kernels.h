// update_kernels.h -- what the update paths share: the walk over the block
// rows of one generation, with the wrap-around at the right and bottom edges,
// and the scalar span kernel, which is the scalar path's and finishes the
// blocks that the NEON path's steps of 16 leave over. Internal to the grid
// module: each path supplies only its span kernel.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <cstring>

#include "grid.h"
#include "path_entries.h"
#include "rules.h"

// The paths read two cells, or a rule's four bytes, as one integer whose
// lowest byte is the first in memory, whatever the processor's byte order:
// in_memory_order turns a 16- or 32-bit value loaded from memory into that
// order, or back before it is stored (a byte swap on a big-endian processor;
// nothing at all on a little-endian one).
template <typename Word> static inline Word in_memory_order(Word value)
{
    static_assert(sizeof(Word) == 2 || sizeof(Word) == 4, "a pair of cells or a rule word");
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    if constexpr (sizeof(Word) == 2)
        return __builtin_bswap16(value);
    else
        return __builtin_bswap32(value);
#else
    return value;
#endif
}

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

// lois[index] is four bytes, TL, TR, BL, BR: read as one 32-bit word, first
// byte lowest, its low half is the new top pair and its high half the new
// bottom pair.
static inline std::uint32_t rule_word(unsigned index)
{
    std::uint32_t word;
    std::memcpy(&word, lois[index], 4);
    return in_memory_order(word);
}

// Two neighbouring cells as one 16-bit number, the left one in the low byte;
// and back.
static inline std::uint16_t load_pair(const std::uint8_t *cells)
{
    std::uint16_t pair;
    std::memcpy(&pair, cells, 2);
    return in_memory_order(pair);
}

static inline void store_pair(std::uint8_t *cells, std::uint16_t pair)
{
    pair = in_memory_order(pair);
    std::memcpy(cells, &pair, 2);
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
        const std::uint16_t top_pair = load_pair(top + x);
        const std::uint16_t bottom_pair = load_pair(bottom + x);
        // TL | BL << 4 | TR << 8 | BR << 12; folding bits 8 to 15 down by six
        // gives TL | TR << 2 | BL << 4 | BR << 6 (cells are 0 to 3)
        std::uint32_t cells = top_pair | std::uint32_t{bottom_pair} << 4;
        std::uint32_t word = rule_word((cells | cells >> 6) & 0xFF);
        store_pair(top + x, static_cast<std::uint16_t>(word));
        store_pair(bottom + x, static_cast<std::uint16_t>(word >> 16));
    }
}
