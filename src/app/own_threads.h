// own_threads.h -- the threads that are blockca's own, besides the library's:
// the one that takes the stop signals, and the one that bounds every ending.
// Not on Windows, which needs neither.
#pragma once

// Starts `run` on a detached thread of its own, which inherits the calling
// thread's signal mask; `purpose` says what it is for ("to watch for stop
// signals"). Without it the program could not keep its word, so it ends at
// once, saying why, with status 1: call it before the library starts, when
// nothing is taken that needs giving back.
void start_own_thread(void *(*run)(void *), const char *purpose);
