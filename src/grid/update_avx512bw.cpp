// update_avx512bw.cpp -- the AVX-512 BW update path, for processors that lack
// VBMI's byte permutes: 32 blocks per step, each rule looked up as one byte of
// the 256-byte table, read as 128 words by two word permutes. A core with one
// vector shuffle port (Skylake-SP to Cascade Lake) does two permutes where
// the AVX2 path does sixteen byte shuffles.
#if defined(__x86_64__) && defined(__GNUC__)

// Everything down to pop_options is compiled for processors with the path's
// instructions, the shared kernels included, so that they inline into the
// path; none of it has outside linkage but the entry point, or another file
// could end up calling its instructions.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
#include "avx512_steps.h"
#include "update_kernels.h"

// The 256 rule bytes (see pack_rule_bytes) as 128 words in two register
// pairs. Word w holds rule w in its low byte and rule w + 128 in its high byte:
// an index's bits 0-5 pick a word within a pair, bit 6 the pair, bit 7 the byte.
struct rule_words {
    __m512i first_pair[2];   // words 0-63
    __m512i second_pair[2];  // words 64-127
};

static rule_words load_rule_words()
{
    std::uint8_t packed[256];
    pack_rule_bytes(packed);
    alignas(64) std::uint16_t words[128];
    for (int w = 0; w < 128; w++)
        words[w] = static_cast<std::uint16_t>(packed[w] | packed[w + 128] << 8);
    return {{_mm512_load_si512(words), _mm512_load_si512(words + 32)},
            {_mm512_load_si512(words + 64), _mm512_load_si512(words + 96)}};
}

static inline new_cells apply_rules(__m512i top_cells, __m512i bottom_cells,
                                    const rule_words &rules)
{
    const __m512i index = block_indexes(top_cells, bottom_cells);
    // the word of each index from either pair (the permutes see bits 0-5),
    // then the pair by bit 6 and the byte by bit 7, the other byte cleared
    const __mmask32 second_pair = _mm512_test_epi16_mask(index, _mm512_set1_epi16(0x40));
    const __mmask32 high_byte = _mm512_test_epi16_mask(index, _mm512_set1_epi16(0x80));
    const __m512i first =
        _mm512_permutex2var_epi16(rules.first_pair[0], index, rules.first_pair[1]);
    const __m512i second =
        _mm512_permutex2var_epi16(rules.second_pair[0], index, rules.second_pair[1]);
    const __m512i word = _mm512_mask_blend_epi16(second_pair, first, second);
    return spread_to_cells(_mm512_mask_srli_epi16(_mm512_and_si512(word, _mm512_set1_epi16(0x00FF)),
                                                  high_byte, word, 8));
}

void update_plan_avx512bw(int phase_x, int phase_y)
{
    update_plan_avx512<rule_words, apply_rules>(phase_x, phase_y, load_rule_words());
}

#pragma GCC pop_options

#endif
