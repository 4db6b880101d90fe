// gfx_mode_error.cpp -- asks the graphics library for blockca's display mode and
// prints the library's error text when it refuses. Run from the folder of an
// allegro.cfg, it tells the end-to-end tests what text blockca must show.
#include <allegro.h>

#include <cstdio>

int main()
{
    if (allegro_init() != 0)
        return 2;
    if (set_gfx_mode(GFX_AUTODETECT, 800, 600, 0, 0) == 0)
        return 3;  // the mode was set: there is no error text
    std::printf("%s", allegro_error);
    return 0;
}
END_OF_MAIN()
