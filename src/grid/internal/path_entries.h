// path_entries.h -- the entry point of each update path, one generation each,
// and whether this build made the path's instructions.
#pragma once

void update_plan_scalar(int phase_x, int phase_y);
void update_plan_neon(int phase_x, int phase_y);
void update_plan_avx2(int phase_x, int phase_y);
void update_plan_avx512_bw(int phase_x, int phase_y);
void update_plan_avx512_vbmi(int phase_x, int phase_y);

// A path is built with its instructions only where the compiler was asked for
// them (its options in CMakeLists.txt) or the processor always has them. One
// built without them, for another processor or with its options lost, runs
// the scalar path under its own name: it is never available, so that the
// dispatch never takes it, and the tests that prove it against the oracle do
// not pass it unproved.
extern const bool update_plan_neon_built;
extern const bool update_plan_avx2_built;
extern const bool update_plan_avx512_bw_built;
extern const bool update_plan_avx512_vbmi_built;
