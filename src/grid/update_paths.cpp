// update_paths.cpp -- update_plan, and the choice of the path that runs it:
// the fastest that the processor offers, chosen once, on first use.
#include "update_paths.h"

#include <iterator>

#include "grid.h"
#include "path_entries.h"

// The paths give the same grid; which ones run here depends on the build and
// on the processor.
struct path_entry {
    const char *name;
    const char *needs;
    void (*update)(int phase_x, int phase_y);
    bool (*available)();
};

static const path_entry paths[] = {
#define UPDATE_PATH(id, name, needs)                                                               \
    {#name, needs, update_plan_##name, update_plan_##name##_available},
#include "update_path_list.h"
#undef UPDATE_PATH
};
static_assert(std::size(paths) == UPDATE_PATH_COUNT, "one entry for each update_path");

const char *update_path_name(update_path path) { return paths[path].name; }

const char *update_path_needs(update_path path) { return paths[path].needs; }

bool update_path_available(update_path path) { return paths[path].available(); }

static update_path fastest_available_path()
{
    for (int path = UPDATE_PATH_COUNT - 1; path > 0; path--)
        if (update_path_available(static_cast<update_path>(path)))
            return static_cast<update_path>(path);
    return static_cast<update_path>(0);  // the first, plain C++, runs everywhere
}

// Chosen on first use, once, whoever calls first and from whichever thread:
// so even a static object's constructor may update the grid.
update_path update_path_chosen()
{
    static const update_path chosen = fastest_available_path();
    return chosen;
}

bool update_plan_with(update_path path, int phase_x, int phase_y)
{
    if (!update_path_available(path))
        return false;
    paths[path].update(phase_x, phase_y);
    return true;
}

void update_plan(int phase_x, int phase_y)
{
    static void (*const chosen_update)(int, int) = paths[update_path_chosen()].update;
    chosen_update(phase_x, phase_y);
}
