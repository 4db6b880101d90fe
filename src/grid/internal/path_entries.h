// path_entries.h -- what each update path's file defines: its entry point,
// one generation.
#pragma once

// update_plan_NAME: built with the path's instructions, where the processor
// can have them at all (the file asks the compiler for them itself); on any
// other processor, update_paths.cpp gives the entry point, which is never
// called, so that the dispatch never takes the path, the tests that prove it
// against the oracle do not pass it unproved, and update_plan_with refuses it.
#define UPDATE_PATH(id, name, needs) void update_plan_##name(int phase_x, int phase_y);
#include "update_path_list.h"
#undef UPDATE_PATH
