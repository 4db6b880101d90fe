// key_input.cpp -- keys sent with xdotool.
#include "key_input.h"

#include "process.h"

const char *const function_key_names[5] = {"F1", "F2", "F3", "F4", "F5"};

void key_down(const std::string &name) { run_command({"xdotool", "keydown", name}); }
void key_up(const std::string &name) { run_command({"xdotool", "keyup", name}); }
void tap_key(const std::string &name) { run_command({"xdotool", "key", "--delay", "5", name}); }

void release_all_keys()
{
    for (const char *name : function_key_names)
        key_up(name);
    key_up("Escape");
}
