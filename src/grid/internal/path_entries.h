// path_entries.h -- what each update path's file defines: its entry point,
// one generation, and whether it runs here.
#pragma once

// update_plan_NAME_available: built with the path's instructions, on a
// processor that has them. A path's file asks the compiler for its
// instructions itself, where the processor has them at all; built for another
// processor, it is never available, so that the dispatch never takes it, the
// tests that prove it against the oracle do not pass it unproved, and
// update_plan_with refuses it. Its entry point is then never called.
#define UPDATE_PATH(id, name, needs)                                                               \
    void update_plan_##name(int phase_x, int phase_y);                                             \
    bool update_plan_##name##_available();
#include "update_path_list.h"
#undef UPDATE_PATH
