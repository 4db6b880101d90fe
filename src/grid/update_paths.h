// update_paths.h -- the interchangeable implementations of update_plan: a
// portable scalar path and vector paths for processors that offer them. All
// give the same grid; update_plan uses the fastest that the processor runs.
#pragma once

// Faster paths come later: update_plan takes the last one available.
enum update_path {
    UPDATE_PATH_SCALAR,       // two cells per load, one 32-bit rule per block
    UPDATE_PATH_NEON,         // 64-bit Arm: 16 blocks per step, rules by table lookups
    UPDATE_PATH_AVX2,         // 32 blocks per step, rules by byte shuffles and blends
    UPDATE_PATH_AVX512_BW,    // 32 blocks per step, rules looked up by word permutes
    UPDATE_PATH_AVX512_VBMI,  // 32 blocks per step, rules looked up by byte permutes
    UPDATE_PATH_COUNT
};

const char *update_path_name(update_path path);
// Whether the path runs here: built with its own instructions, on a processor
// that has them.
bool update_path_available(update_path path);
// The path that update_plan uses, chosen once from what the processor offers.
update_path update_path_chosen();
// One generation through the given path, which must be available.
void update_plan_with(update_path path, int phase_x, int phase_y);
