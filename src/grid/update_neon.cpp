// update_neon.cpp -- the NEON update path for 64-bit Arm: 16 blocks per step,
// each rule looked up as one byte of a 256-byte table by four 64-byte table
// lookups.
#include "update_kernels.h"

#if defined(__aarch64__)
#include <arm_neon.h>

// The 256 rule bytes (see pack_rule_bytes) as four 64-byte tables.
struct rule_tables {
    uint8x16x4_t part[4];
};

static void update_span_neon(block_row rows, int first, int count, const rule_tables &rules)
{
    const uint8x16_t cell_bits = vdupq_n_u8(3);
    const uint8x16_t sixty_four = vdupq_n_u8(64);
    std::uint8_t *top = rows.top + first;
    std::uint8_t *bottom = rows.bottom + first;

    int x = 0;
    for (; x + 32 <= count; x += 32) {
        // val[0] the left cells of 16 blocks, val[1] the right ones
        uint8x16x2_t upper = vld2q_u8(top + x);
        uint8x16x2_t lower = vld2q_u8(bottom + x);
        // TL | TR << 2 | BL << 4 | BR << 6: a byte, so never past 255
        uint8x16_t index =
            vorrq_u8(vorrq_u8(upper.val[0], vshlq_n_u8(upper.val[1], 2)),
                     vorrq_u8(vshlq_n_u8(lower.val[0], 4), vshlq_n_u8(lower.val[1], 6)));
        // a lookup past its 64 entries leaves the byte as it was: four lookups,
        // each on the index less 64 more, fill every byte once
        uint8x16_t next = vqtbl4q_u8(rules.part[0], index);
        index = vsubq_u8(index, sixty_four);
        next = vqtbx4q_u8(next, rules.part[1], index);
        index = vsubq_u8(index, sixty_four);
        next = vqtbx4q_u8(next, rules.part[2], index);
        index = vsubq_u8(index, sixty_four);
        next = vqtbx4q_u8(next, rules.part[3], index);
        // the new index spread back to cells, left and right interleaved again
        upper.val[0] = vandq_u8(next, cell_bits);
        upper.val[1] = vandq_u8(vshrq_n_u8(next, 2), cell_bits);
        lower.val[0] = vandq_u8(vshrq_n_u8(next, 4), cell_bits);
        lower.val[1] = vshrq_n_u8(next, 6);
        vst2q_u8(top + x, upper);
        vst2q_u8(bottom + x, lower);
    }
    update_span_scalar(rows, first + x, count - x);
}

void update_plan_neon(int phase_x, int phase_y)
{
    std::uint8_t packed[256];
    pack_rule_bytes(packed);
    rule_tables rules;
    for (int k = 0; k < 4; k++)
        rules.part[k] = vld1q_u8_x4(packed + 64 * k);
    walk_block_rows(phase_x, phase_y, [&rules](block_row rows, int first, int count) {
        update_span_neon(rows, first, count, rules);
    });
}

#endif
