// no_bitmaps.cpp -- preloaded into blockca by the end-to-end tests: makes
// create_bitmap fail, for every size or, with FAIL_BITMAP_SIZE=WxH, for one.
#include <allegro.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

extern "C" BITMAP *create_bitmap(int width, int height)
{
    const char *only = std::getenv("FAIL_BITMAP_SIZE");
    int fail_width, fail_height;
    if (only != nullptr && std::sscanf(only, "%dx%d", &fail_width, &fail_height) == 2 &&
        (width != fail_width || height != fail_height)) {
        using create_function = BITMAP *(*)(int, int);
        static create_function real_create =
            reinterpret_cast<create_function>(dlsym(RTLD_NEXT, "create_bitmap"));
        return real_create(width, height);
    }
    return nullptr;
}
