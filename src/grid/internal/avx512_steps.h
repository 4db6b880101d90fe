// avx512_steps.h -- what the two AVX-512 update paths share: the block indexes
// of 32 blocks in 16-bit lanes, the new indexes spread back to cells, and the
// walk over the grid in steps of 64 bytes of each row pair. Each path differs
// only in how it looks its indexes up. Only files compiled for AVX-512 F and
// BW include this; all of it is static, so each path gets a copy of its own,
// compiled for its own processor.
#pragma once

#include <immintrin.h>

#include "update_kernels.h"

// 32 blocks from 64 bytes of each row: the new top and bottom bytes.
struct new_cells {
    __m512i top;
    __m512i bottom;
};

// One 16-bit lane per block, the block index in its low byte.
static inline __m512i block_indexes(__m512i top_cells, __m512i bottom_cells)
{
    const __m512i top_weights = _mm512_set1_epi16(0x0401);     // TL x1, TR x4
    const __m512i bottom_weights = _mm512_set1_epi16(0x4010);  // BL x16, BR x64
    return _mm512_add_epi16(_mm512_maddubs_epi16(top_cells, top_weights),
                            _mm512_maddubs_epi16(bottom_cells, bottom_weights));
}

// New block indexes, one in the low byte of each 16-bit lane with the high
// byte clear, spread back to cells: TL and TR to the top pair, BL and BR to
// the bottom one.
static inline new_cells spread_to_cells(__m512i next)
{
    const __m512i cell_bits = _mm512_set1_epi16(0x0303);
    const int or_then_and = 0xA8;  // (a | b) & c
    return {
        _mm512_ternarylogic_epi64(_mm512_slli_epi16(next, 6), next, cell_bits, or_then_and),
        _mm512_ternarylogic_epi64(_mm512_srli_epi16(next, 4), _mm512_slli_epi16(next, 2), cell_bits,
                                  or_then_and),
    };
}

// Updates the blocks of a span (see walk_block_rows) 32 at a time:
// apply(top_cells, bottom_cells) gives the new cells of 64 bytes of each row.
template <typename Apply>
static inline void update_span_avx512(block_row rows, int first, int count, const Apply &apply)
{
    std::uint8_t *top = rows.top + first;
    std::uint8_t *bottom = rows.bottom + first;
    int x = 0;
    for (; x + 64 <= count; x += 64) {
        new_cells next = apply(_mm512_loadu_si512(top + x), _mm512_loadu_si512(bottom + x));
        _mm512_storeu_si512(top + x, next.top);
        _mm512_storeu_si512(bottom + x, next.bottom);
    }
    // the last bytes of the row, under a mask (masked stores are slow on some
    // processors, so only here)
    if (x < count) {
        __mmask64 bytes = (__mmask64{1} << (count - x)) - 1;
        new_cells next = apply(_mm512_maskz_loadu_epi8(bytes, top + x),
                               _mm512_maskz_loadu_epi8(bytes, bottom + x));
        _mm512_mask_storeu_epi8(top + x, bytes, next.top);
        _mm512_mask_storeu_epi8(bottom + x, bytes, next.bottom);
    }
}

// One generation at phase (phase_x, phase_y), 32 blocks at a time, each path
// with its rules as it holds them: apply_rules(top_cells, bottom_cells, rules)
// gives the new cells (see update_span_avx512). A template argument, so that
// it inlines into the steps.
template <typename Rules, new_cells (*apply_rules)(__m512i, __m512i, const Rules &)>
static inline void update_plan_avx512(int phase_x, int phase_y, const Rules &rules)
{
    const auto apply = [&rules](__m512i top, __m512i bottom) {
        return apply_rules(top, bottom, rules);
    };
    walk_block_rows(phase_x, phase_y, [&apply](block_row rows, int first, int count) {
        update_span_avx512(rows, first, count, apply);
    });
}
