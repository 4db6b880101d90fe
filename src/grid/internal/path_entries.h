// path_entries.h -- the entry point of each update path, one generation each.
// A path whose instructions this build cannot make runs the scalar one.
#pragma once

void update_plan_scalar(int phase_x, int phase_y);
void update_plan_neon(int phase_x, int phase_y);
void update_plan_avx2(int phase_x, int phase_y);
void update_plan_avx512_bw(int phase_x, int phase_y);
void update_plan_avx512_vbmi(int phase_x, int phase_y);
