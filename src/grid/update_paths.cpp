// update_paths.cpp -- update_plan, and the choice of the path that runs it:
// the fastest that the processor offers, chosen once, on first use; and the
// one check of what a path needs of the processor.
#include "update_paths.h"

#include <array>
#include <cstring>
#include <iterator>

#include "grid.h"
#include "path_entries.h"

// The paths give the same grid; which ones run here depends on the build and
// on the processor.
struct path_entry {
    const char *name;
    const char *needs;
    void (*update)(int phase_x, int phase_y);
};

static const path_entry paths[] = {
#define UPDATE_PATH(id, name, needs) {#name, needs, update_plan_##name},
#include "update_path_list.h"
#undef UPDATE_PATH
};
static_assert(std::size(paths) == UPDATE_PATH_COUNT, "one entry for each update_path");

const char *update_path_name(update_path path) { return paths[path].name; }

const char *update_path_needs(update_path path) { return paths[path].needs; }

// Where each vector path is built with its instructions: its file's own
// condition, which processor_has repeats for the features that it needs.
// Anywhere else the path's file is empty, and its entry point below does
// nothing: it is never called, since the path's needs are never met.
#if !(defined(__x86_64__) && defined(__GNUC__))
void update_plan_avx2(int, int) {}
void update_plan_avx512bw(int, int) {}
void update_plan_avx512vbmi(int, int) {}
#endif
#if !defined(__aarch64__)
void update_plan_neon(int, int) {}
#endif

// Whether the processor has the feature, named as the kernel names it, the
// name `length` characters long. Only the features that a path needs are
// known, and only where the paths that need them are built (above): anywhere
// else a feature is missing.
static bool processor_has(const char *feature, std::size_t length)
{
    const auto is = [feature, length](const char *name) {
        return std::strlen(name) == length && std::strncmp(feature, name, length) == 0;
    };
#if defined(__x86_64__) && defined(__GNUC__)
    // needed where this runs before libgcc's own constructor has read the processor
    __builtin_cpu_init();
#define X86_FEATURE(name)                                                                          \
    if (is(#name))                                                                                 \
        return __builtin_cpu_supports(#name);
    X86_FEATURE(avx2)
    X86_FEATURE(avx512f)
    X86_FEATURE(avx512bw)
    X86_FEATURE(avx512vbmi)
#undef X86_FEATURE
#endif
#if defined(__aarch64__)
    if (is("asimd"))
        return true;  // every 64-bit Arm processor has it
#endif
    (void)is;
    return false;
}

// Whether the processor has every feature of the path's NEEDS, a list
// separated by spaces. Allocates nothing: the grid's operations never do.
static bool processor_meets_needs(update_path path)
{
    const char *rest = paths[path].needs;
    for (;;) {
        rest += std::strspn(rest, " ");
        const std::size_t length = std::strcspn(rest, " ");
        if (length == 0)
            return true;
        if (!processor_has(rest, length))
            return false;
        rest += length;
    }
}

// Asked once for each path, on first use, whoever calls first: update_plan_with
// asks at every generation.
bool update_path_available(update_path path)
{
    static const auto available = [] {
        std::array<bool, UPDATE_PATH_COUNT> each{};
        for (int p = 0; p < UPDATE_PATH_COUNT; p++)
            each[p] = processor_meets_needs(static_cast<update_path>(p));
        return each;
    }();
    return available[path];
}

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
