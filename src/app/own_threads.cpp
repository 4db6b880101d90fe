// own_threads.cpp -- a thread of blockca's own, started or refused in words.
#include "own_threads.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

void start_own_thread(void *(*run)(void *), const char *purpose)
{
    pthread_t thread;
    if (int error = pthread_create(&thread, nullptr, run, nullptr)) {
        std::fprintf(stderr, "blockca: cannot start a thread %s: %s\n", purpose,
                     std::strerror(error));
        std::exit(1);
    }
    pthread_detach(thread);
}
