// update_avx2.cpp -- the AVX2 update path: 16 blocks per step, their rule words
// fetched straight from lois by two 8-lane gathers.
#include "update_kernels.h"

#if defined(__AVX2__)
#include <immintrin.h>

static void update_span_avx2(block_row rows, int first, int count)
{
    // byte weights that turn a pair of cells into its part of the block index
    const __m256i top_weights = _mm256_set1_epi16(0x0401);     // TL x1, TR x4
    const __m256i bottom_weights = _mm256_set1_epi16(0x4010);  // BL x16, BR x64
    // per 128-bit lane: the four top pairs first, then the four bottom pairs
    const __m256i split = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0,
                                           1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    // lois is 256 rows of four bytes. A gather is a raw memory read of 4
    // bytes at base + 4 * index, not a C++ access through an int lvalue, so
    // the int pointer only gives it the address: no aliasing or alignment
    // rule applies, and indexes kept to 0-255 stay inside the table's 1024 bytes.
    const int *rule_words = reinterpret_cast<const int *>(lois);
    const __m256i index_bits = _mm256_set1_epi16(0x00FF);

    int x = 0;
    for (; x + 32 <= count; x += 32) {
        std::uint8_t *top = rows.top + first + x;
        std::uint8_t *bottom = rows.bottom + first + x;
        __m256i top_cells = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(top));
        __m256i bottom_cells = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bottom));
        __m256i index = _mm256_and_si256(
            _mm256_add_epi16(_mm256_maddubs_epi16(top_cells, top_weights),
                             _mm256_maddubs_epi16(bottom_cells, bottom_weights)),
            index_bits);

        // blocks 0-7 and 8-15, one 32-bit rule word (TL, TR, BL, BR) each
        __m256i index_0 = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(index));
        __m256i index_8 = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(index, 1));
        __m256i words_0 =
            _mm256_shuffle_epi8(_mm256_i32gather_epi32(rule_words, index_0, 4), split);
        __m256i words_8 =
            _mm256_shuffle_epi8(_mm256_i32gather_epi32(rule_words, index_8, 4), split);

        // the lanes interleave blocks 0-3, 8-11 | 4-7, 12-15: restore their order
        __m256i new_top = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(words_0, words_8), 0xD8);
        __m256i new_bottom =
            _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(words_0, words_8), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(top), new_top);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(bottom), new_bottom);
    }
    update_span_scalar(rows, first + x, count - x);
}

void update_plan_avx2(int phase_x, int phase_y)
{
    walk_block_rows(phase_x, phase_y, update_span_avx2);
}

#else

void update_plan_avx2(int phase_x, int phase_y) { update_plan_scalar(phase_x, phase_y); }

#endif
