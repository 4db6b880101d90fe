// update_avx512.cpp -- the AVX-512 VBMI update path: 32 blocks per step, each
// rule looked up as one byte in a 256-byte table by two byte permutes.
#include "update_kernels.h"

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VBMI__)
#include <immintrin.h>

// The 256 rule bytes (see pack_rule_bytes), in four 64-byte registers.
struct packed_rules {
    __m512i part[4];
};

static packed_rules load_packed_rules(void)
{
    alignas(64) std::uint8_t packed[256];
    pack_rule_bytes(packed);
    packed_rules rules;
    for (int k = 0; k < 4; k++)
        rules.part[k] = _mm512_load_si512(packed + 64 * k);
    return rules;
}

// 32 blocks from 64 bytes of each row: the new top and bottom bytes.
struct new_cells {
    __m512i top;
    __m512i bottom;
};

static inline new_cells apply_rules(__m512i top_cells, __m512i bottom_cells,
                                    const packed_rules &rules)
{
    const __m512i top_weights = _mm512_set1_epi16(0x0401);     // TL x1, TR x4
    const __m512i bottom_weights = _mm512_set1_epi16(0x4010);  // BL x16, BR x64
    const __m512i cell_bits = _mm512_set1_epi16(0x0303);
    const __mmask64 even_bytes = 0x5555555555555555;

    // one 16-bit lane per block, the index in its low byte
    __m512i index = _mm512_add_epi16(_mm512_maddubs_epi16(top_cells, top_weights),
                                     _mm512_maddubs_epi16(bottom_cells, bottom_weights));

    // permutes see 7 index bits; bit 7 picks the table half
    __m512i low = _mm512_maskz_permutex2var_epi8(even_bytes, rules.part[0], index, rules.part[1]);
    __m512i high = _mm512_maskz_permutex2var_epi8(even_bytes, rules.part[2], index, rules.part[3]);
    __m512i next = _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);

    // spread the new index back to cells: TL, TR to the top pair, BL, BR below
    const int or_then_and = 0xA8;  // (a | b) & c
    return {
        _mm512_ternarylogic_epi64(next, _mm512_slli_epi16(next, 6), cell_bits, or_then_and),
        _mm512_ternarylogic_epi64(_mm512_srli_epi16(next, 4), _mm512_slli_epi16(next, 2), cell_bits,
                                  or_then_and),
    };
}

static void update_span_avx512(block_row rows, int first, int count, const packed_rules &rules)
{
    std::uint8_t *top = rows.top + first;
    std::uint8_t *bottom = rows.bottom + first;
    int x = 0;
    for (; x + 64 <= count; x += 64) {
        new_cells next =
            apply_rules(_mm512_loadu_si512(top + x), _mm512_loadu_si512(bottom + x), rules);
        _mm512_storeu_si512(top + x, next.top);
        _mm512_storeu_si512(bottom + x, next.bottom);
    }
    // the last bytes of the row, under a mask (masked stores are slow on some
    // processors, so only here)
    if (x < count) {
        __mmask64 bytes = (__mmask64{1} << (count - x)) - 1;
        new_cells next = apply_rules(_mm512_maskz_loadu_epi8(bytes, top + x),
                                     _mm512_maskz_loadu_epi8(bytes, bottom + x), rules);
        _mm512_mask_storeu_epi8(top + x, bytes, next.top);
        _mm512_mask_storeu_epi8(bottom + x, bytes, next.bottom);
    }
}

void update_plan_avx512_vbmi(int phase_x, int phase_y)
{
    const packed_rules rules = load_packed_rules();
    walk_block_rows(phase_x, phase_y, [&rules](block_row rows, int first, int count) {
        update_span_avx512(rows, first, count, rules);
    });
}

#else

void update_plan_avx512_vbmi(int phase_x, int phase_y) { update_plan_scalar(phase_x, phase_y); }

#endif
