// update_avx2.cpp -- the AVX2 update path: 32 blocks per step, each rule
// looked up as one byte of a 256-byte table by 16 byte shuffles, one per
// 16-entry slice, and a tree of blends on the index's high bits.
#if defined(__x86_64__) && defined(__GNUC__)

// Everything down to pop_options is compiled for processors with the path's
// instructions, the shared kernels included, so that they inline into the
// path; none of it has outside linkage but the entry point, or another file
// could end up calling its instructions.
#pragma GCC push_options
#pragma GCC target("avx2")
#include "update_kernels.h"
#include <immintrin.h>

// The 256 rule bytes (see pack_rule_bytes), each 16-entry slice in both lanes.
struct rule_slices {
    __m256i slice[16];
};

static rule_slices load_rule_slices(const std::uint8_t packed[256])
{
    rule_slices rules;
    for (int k = 0; k < 16; k++)
        rules.slice[k] = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(packed + 16 * k)));
    return rules;
}

// The rule bytes of 32 indexes. A shuffle reads its slice by an index's low
// four bits, and gives 0 where the index's top bit is set: so slices 0-7 are
// read with the index as it is and slices 8-15 with its top bit flipped, and
// one of each pair gives 0. Index bits 4, 5 and 6 then pick one of the eight
// results, one bit per level of blends, each blend taking its choice from a
// byte's top bit.
static inline __m256i look_up(__m256i index, const rule_slices &rules)
{
    const __m256i flipped = _mm256_xor_si256(index, _mm256_set1_epi8(char(0x80)));
    // unrolled whatever the optimisation level, so the results stay in registers
    __m256i found[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; k++)
        found[k] = _mm256_or_si256(_mm256_shuffle_epi8(rules.slice[k], index),
                                   _mm256_shuffle_epi8(rules.slice[k + 8], flipped));
    // 16-bit shifts: each byte's top bit still comes from that byte
    const __m256i bit_choices[3] = {_mm256_slli_epi16(index, 3), _mm256_slli_epi16(index, 2),
                                    _mm256_slli_epi16(index, 1)};
#pragma GCC unroll 3
    for (int level = 0, count = 8; level < 3; level++, count /= 2)
#pragma GCC unroll 4
        for (int k = 0; k < count / 2; k++)
            found[k] = _mm256_blendv_epi8(found[2 * k], found[2 * k + 1], bit_choices[level]);
    return found[0];
}

// One 16-bit lane per block for the 16 blocks of 32 bytes of each row, the
// block index in its low byte.
static inline __m256i block_indexes(__m256i top_cells, __m256i bottom_cells)
{
    // byte weights that turn a pair of cells into its part of the block index
    const __m256i top_weights = _mm256_set1_epi16(0x0401);     // TL x1, TR x4
    const __m256i bottom_weights = _mm256_set1_epi16(0x4010);  // BL x16, BR x64
    return _mm256_add_epi16(_mm256_maddubs_epi16(top_cells, top_weights),
                            _mm256_maddubs_epi16(bottom_cells, bottom_weights));
}

// New indexes n, one byte per block, spread back to cells: n, n >> 2, n >> 4
// and n >> 6 hold TL, TR, BL and BR in their low two bits (16-bit shifts are
// enough: what crosses from the next byte lands above those bits). The unpack
// interleaves the blocks' left and right cells, per 128-bit lane.
struct spread_cells {
    __m256i tl, tr, bl, br;
};

static inline spread_cells spread(__m256i next)
{
    return {next, _mm256_srli_epi16(next, 2), _mm256_srli_epi16(next, 4),
            _mm256_srli_epi16(next, 6)};
}

static inline __m256i cells_of(__m256i interleaved)
{
    return _mm256_and_si256(interleaved, _mm256_set1_epi8(0x03));
}

// 32 blocks from 64 bytes of each row.
static inline void update_32_blocks(std::uint8_t *top, std::uint8_t *bottom,
                                    const rule_slices &rules)
{
    __m256i *top_a = reinterpret_cast<__m256i *>(top);
    __m256i *top_b = reinterpret_cast<__m256i *>(top + 32);
    __m256i *bottom_a = reinterpret_cast<__m256i *>(bottom);
    __m256i *bottom_b = reinterpret_cast<__m256i *>(bottom + 32);
    __m256i index_a = block_indexes(_mm256_loadu_si256(top_a), _mm256_loadu_si256(bottom_a));
    __m256i index_b = block_indexes(_mm256_loadu_si256(top_b), _mm256_loadu_si256(bottom_b));
    // as bytes, saturated, so never past 255 whatever the cells hold; the pack
    // interleaves blocks 0-15 and 16-31 by lane, and the unpacks undo it
    spread_cells next = spread(look_up(_mm256_packus_epi16(index_a, index_b), rules));
    _mm256_storeu_si256(top_a, cells_of(_mm256_unpacklo_epi8(next.tl, next.tr)));
    _mm256_storeu_si256(top_b, cells_of(_mm256_unpackhi_epi8(next.tl, next.tr)));
    _mm256_storeu_si256(bottom_a, cells_of(_mm256_unpacklo_epi8(next.bl, next.br)));
    _mm256_storeu_si256(bottom_b, cells_of(_mm256_unpackhi_epi8(next.bl, next.br)));
}

// 16 blocks from 32 bytes of each row; bytes whose byte of `keep` has its top
// bit set are written back as they were read.
static inline void update_16_blocks(std::uint8_t *top, std::uint8_t *bottom,
                                    const rule_slices &rules, __m256i keep)
{
    __m256i *top_a = reinterpret_cast<__m256i *>(top);
    __m256i *bottom_a = reinterpret_cast<__m256i *>(bottom);
    __m256i top_cells = _mm256_loadu_si256(top_a);
    __m256i bottom_cells = _mm256_loadu_si256(bottom_a);
    __m256i index = block_indexes(top_cells, bottom_cells);
    spread_cells next = spread(look_up(_mm256_packus_epi16(index, index), rules));
    __m256i new_top = cells_of(_mm256_unpacklo_epi8(next.tl, next.tr));
    __m256i new_bottom = cells_of(_mm256_unpacklo_epi8(next.bl, next.br));
    _mm256_storeu_si256(top_a, _mm256_blendv_epi8(new_top, top_cells, keep));
    _mm256_storeu_si256(bottom_a, _mm256_blendv_epi8(new_bottom, bottom_cells, keep));
}

// A tail of fewer than 16 blocks is done by a last step of 16 that ends with
// the span and keeps the blocks it shares with the step before, which are
// already done: so a span must hold 16 blocks at least, as the grid's rows do.
static_assert(GRID_WIDTH - 2 >= 32, "a span holds 16 blocks at least");
static void update_span_avx2(block_row rows, int first, int count, const rule_slices &rules)
{
    std::uint8_t *top = rows.top + first;
    std::uint8_t *bottom = rows.bottom + first;
    int x = 0;
    for (; x + 64 <= count; x += 64)
        update_32_blocks(top + x, bottom + x, rules);
    if (x + 32 <= count) {
        update_16_blocks(top + x, bottom + x, rules, _mm256_setzero_si256());
        x += 32;
    }
    if (x < count) {
        const int done = 32 - (count - x);  // bytes of the last step already done
        const __m256i byte_numbers =
            _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                             20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
        const __m256i keep = _mm256_cmpgt_epi8(_mm256_set1_epi8(char(done)), byte_numbers);
        update_16_blocks(top + count - 32, bottom + count - 32, rules, keep);
    }
}

void update_plan_avx2(int phase_x, int phase_y)
{
    std::uint8_t packed[256];
    pack_rule_bytes(packed);
    const rule_slices rules = load_rule_slices(packed);
    walk_block_rows(phase_x, phase_y, [&rules](block_row rows, int first, int count) {
        update_span_avx2(rows, first, count, rules);
    });
}

#pragma GCC pop_options

#endif
