// full_x_server.cpp -- fills the X server's every free client slot for the
// end-to-end tests: it opens connections until the server refuses one, says
// "full" on stdout with how many it holds, and keeps them open until it is
// ended.
#include <X11/Xlib.h>

#include <cstdio>
#include <unistd.h>

int main()
{
    // far more than any server's -maxclients leaves, so the loop always ends
    const int most_connections = 4096;
    int held = 0;
    while (held < most_connections && XOpenDisplay(nullptr) != nullptr)
        held++;
    if (held == most_connections) {
        std::fprintf(stderr, "full_x_server: the server took %d clients and refused none\n", held);
        return 1;
    }
    std::printf("full with %d\n", held);
    std::fflush(stdout);
    for (;;)
        pause();
}
