// start_failures.h -- why the graphics library could not start, or started
// with no display, said on stderr in words that name the true cause: the
// configuration file and its setting, an X server that refused the
// connection, or no X server at all.
#pragma once

// allegro_init has failed: ends the viewer with the cause.
[[noreturn]] void fail_library_start();

// The library started with no system driver but its "none": ends the viewer,
// naming the configuration that chose it.
[[noreturn]] void fail_without_display_driver();
