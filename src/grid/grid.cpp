// grid.cpp -- the grid plan: its random initialisers, and update_plan, which
// runs the fastest update path that the processor offers.
// Random choices take their draws from random_source, in the order given here.
#include "grid.h"

#include "random_source.h"
#include "rules.h"
#include "update_kernels.h"
#include "update_paths.h"

BITMAP *plan;

void init_plan_rand(void)
{
    for (int y = 0; y < 300; y++) {
        unsigned char *row = plan->line[y];
        for (int x = 0; x < 800; x++) {
            if (random_source() % 3 != 0)
                row[x] = 0;
            else
                row[x] = static_cast<unsigned char>(random_source() % 3 + 1);
        }
    }
}

void init_plan_rect(void)
{
    for (int k = 0; k < 1100; k++) {
        int x = random_source() % 800;
        int w = random_source() % 200;
        // a remainder modulo 600 halved, so rows 0 to 299 with every row
        // drawn from two remainders
        int y = (random_source() % 600) / 2;
        int h = random_source() % 75;
        // rectfill clips to the grid: a rectangle is cut at the edges, never wrapped
        rectfill(plan, x, y, x + w, y + h, k % 4);
    }
}

// The paths give the same grid; which ones exist depends on the processor.
struct path_entry {
    const char *name;
    void (*update)(int phase_x, int phase_y);
};

static const path_entry paths[UPDATE_PATH_COUNT] = {
    {"scalar", update_plan_scalar},
    {"neon", update_plan_neon},
    {"avx2", update_plan_avx2},
    {"avx512vbmi", update_plan_avx512_vbmi},
};

const char *update_path_name(update_path path) { return paths[path].name; }

bool update_path_available(update_path path)
{
#if defined(__aarch64__)
    return path == UPDATE_PATH_SCALAR || path == UPDATE_PATH_NEON;  // NEON is always there
#elif defined(__GNUC__) && defined(__x86_64__)
    // needed where this runs before the library's own constructors have
    __builtin_cpu_init();
    switch (path) {
    case UPDATE_PATH_AVX2:
        return __builtin_cpu_supports("avx2");
    case UPDATE_PATH_AVX512_VBMI:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vbmi");
    default:
        break;
    }
#endif
    return path == UPDATE_PATH_SCALAR;
}

static update_path fastest_available_path(void)
{
    for (int path = UPDATE_PATH_COUNT - 1; path > UPDATE_PATH_SCALAR; path--)
        if (update_path_available(static_cast<update_path>(path)))
            return static_cast<update_path>(path);
    return UPDATE_PATH_SCALAR;
}

// Chosen on first use, once, whoever calls first and from whichever thread:
// so even a static object's constructor may update the grid.
update_path update_path_chosen(void)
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
