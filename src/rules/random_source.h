// random_source.h -- the one random source behind every random choice of the program.
// It is the C library's rand; tests point it at a scripted sequence of draws.
#pragma once

// Returns the next non-negative draw. Callers reduce it with %.
extern int (*random_source)();
