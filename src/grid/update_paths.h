// update_paths.h -- the interchangeable implementations of update_plan, as
// update_path_list.h lists them: a portable scalar path and vector paths for
// processors that offer them. All give the same grid; update_plan uses the
// fastest that the processor runs.
#pragma once

enum update_path {
#define UPDATE_PATH(id, name, needs) UPDATE_PATH_##id,
#include "update_path_list.h"
#undef UPDATE_PATH
    UPDATE_PATH_COUNT
};

const char *update_path_name(update_path path);
// What the path needs of the processor, as the kernel names the features,
// separated by spaces ("" for none).
const char *update_path_needs(update_path path);
// Whether the path runs here: built with its own instructions, on a processor
// that has them.
bool update_path_available(update_path path);
// The path that update_plan uses, chosen once from what the processor offers.
update_path update_path_chosen();
// One generation through the given path, if it is available; false, and the
// grid left as it was, if it is not.
bool update_plan_with(update_path path, int phase_x, int phase_y);
