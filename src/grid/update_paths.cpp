// update_paths.cpp -- update_plan, and the choice of the path that runs it:
// the fastest that the processor offers, chosen once, on first use.
#include "update_paths.h"

#include <iterator>

#include "grid.h"
#include "path_entries.h"

// The paths give the same grid; which ones exist depends on the build and on
// the processor.
struct path_entry {
    const char *name;
    void (*update)(int phase_x, int phase_y);
    const bool *built;  // with its own instructions (path_entries.h)
};

static const bool scalar_built = true;  // plain C++, for any processor

static const path_entry paths[] = {
    {"scalar", update_plan_scalar, &scalar_built},
    {"neon", update_plan_neon, &update_plan_neon_built},
    {"avx2", update_plan_avx2, &update_plan_avx2_built},
    {"avx512bw", update_plan_avx512_bw, &update_plan_avx512_bw_built},
    {"avx512vbmi", update_plan_avx512_vbmi, &update_plan_avx512_vbmi_built},
};
static_assert(std::size(paths) == UPDATE_PATH_COUNT, "one entry for each update_path");

const char *update_path_name(update_path path) { return paths[path].name; }

bool update_path_available(update_path path)
{
    if (!*paths[path].built)
        return false;
#if defined(__aarch64__)
    return path == UPDATE_PATH_SCALAR || path == UPDATE_PATH_NEON;  // NEON is always there
#elif defined(__GNUC__) && defined(__x86_64__)
    // needed where this runs before libgcc's own constructor has read the processor
    __builtin_cpu_init();
    switch (path) {
    case UPDATE_PATH_AVX2:
        return __builtin_cpu_supports("avx2");
    case UPDATE_PATH_AVX512_BW:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    case UPDATE_PATH_AVX512_VBMI:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vbmi");
    default:
        break;
    }
#endif
    return path == UPDATE_PATH_SCALAR;
}

static update_path fastest_available_path()
{
    for (int path = UPDATE_PATH_COUNT - 1; path > UPDATE_PATH_SCALAR; path--)
        if (update_path_available(static_cast<update_path>(path)))
            return static_cast<update_path>(path);
    return UPDATE_PATH_SCALAR;
}

// Chosen on first use, once, whoever calls first and from whichever thread:
// so even a static object's constructor may update the grid.
update_path update_path_chosen()
{
    static const update_path chosen = fastest_available_path();
    return chosen;
}

void update_plan_with(update_path path, int phase_x, int phase_y)
{
    paths[path].update(phase_x, phase_y);
}

void update_plan(int phase_x, int phase_y)
{
    static void (*const chosen_update)(int, int) = paths[update_path_chosen()].update;
    chosen_update(phase_x, phase_y);
}
