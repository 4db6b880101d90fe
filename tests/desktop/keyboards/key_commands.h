// key_commands.h -- what the desktop keyboards share: the commands that the
// desktop tests send them on standard input, one a line, each answered by
// "ok" on standard output once the desktop has taken it:
//   down CODE    the key goes down
//   up CODE      the key goes up
//   tap CODE     down, then up 5 ms later
// CODE is a Linux input key code (1 Esc, 59 to 63 F1 to F5, 42 left Shift).
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

// send(code, down) hands one key event to the desktop and returns once the
// desktop has it; false if it could not.
inline int serve_key_commands(const std::function<bool(int, bool)> &send)
{
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string command;
        int code = -1;
        words >> command >> code;
        bool sent = false;
        if (command == "down" || command == "up") {
            sent = send(code, command == "down");
        } else if (command == "tap") {
            sent = send(code, true);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            sent = send(code, false) && sent;
        } else {
            std::fprintf(stderr, "unknown command: %s\n", line.c_str());
            return 2;
        }
        if (!sent)
            return 1;
        std::cout << "ok" << std::endl;
    }
    return 0;
}
