// update_avx512vbmi.cpp -- the AVX-512 VBMI update path: 32 blocks per step,
// each rule looked up as one byte in a 256-byte table by two byte permutes.
#if defined(__x86_64__) && defined(__GNUC__)

// Everything down to pop_options is compiled for processors with the path's
// instructions, the shared kernels included, so that they inline into the
// path; none of it has outside linkage but the entry point, or another file
// could end up calling its instructions.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi")
#include "avx512_steps.h"
#include "update_kernels.h"

// The 256 rule bytes (see pack_rule_bytes), in four 64-byte registers.
struct packed_rules {
    __m512i part[4];
};

static packed_rules load_packed_rules()
{
    alignas(64) std::uint8_t packed[256];
    pack_rule_bytes(packed);
    packed_rules rules;
    for (int k = 0; k < 4; k++)
        rules.part[k] = _mm512_load_si512(packed + 64 * k);
    return rules;
}

static inline new_cells apply_rules(__m512i top_cells, __m512i bottom_cells,
                                    const packed_rules &rules)
{
    const __mmask64 even_bytes = 0x5555555555555555;
    const __m512i index = block_indexes(top_cells, bottom_cells);
    // permutes see 7 index bits; bit 7 picks the table half
    __m512i low = _mm512_maskz_permutex2var_epi8(even_bytes, rules.part[0], index, rules.part[1]);
    __m512i high = _mm512_maskz_permutex2var_epi8(even_bytes, rules.part[2], index, rules.part[3]);
    return spread_to_cells(_mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high));
}

void update_plan_avx512vbmi(int phase_x, int phase_y)
{
    update_plan_avx512<packed_rules, apply_rules>(phase_x, phase_y, load_packed_rules());
}

#pragma GCC pop_options

#endif
