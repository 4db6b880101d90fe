// start_failures.cpp -- the library's start-up failures, told by their cause.
//
// A system driver that the configuration names and that is not in the
// library's own list of them is never tried: the library then fails with no
// reason of its own. Nor does it keep one when no X server lets it in. What
// an X server said when it refused the connection, libxcb writes on stderr,
// and Xlib gives back only a null display: so the viewer tries the connection
// once more, its stderr caught.
#include "start_failures.h"

#include <allegro.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "way_out.h"

#ifndef ALLEGRO_WINDOWS
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef ALLEGRO_WITH_XWINDOWS
#include <X11/Xlib.h>
#endif

namespace {

const char *const config_name = "allegro.cfg";

// The configuration file that the library read: the first that exists of the
// places it looks in, in its order (the manual page's FILES), or the file's
// bare name if none does.
std::string configuration_file()
{
    std::vector<std::string> places;
#ifdef ALLEGRO_WINDOWS
    places.push_back(config_name);
#else
    char program[4096];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length > 0) {
        std::string path(program, std::size_t(length));
        places.push_back(path.substr(0, path.rfind('/') + 1) + config_name);
    }
    if (const char *folder = std::getenv("ALLEGRO"))
        places.push_back(std::string(folder) + "/" + config_name);
    if (const char *home = std::getenv("HOME")) {
        places.push_back(std::string(home) + "/" + config_name);
        places.push_back(std::string(home) + "/.allegrorc");
    }
    places.push_back(std::string("/etc/") + config_name);
    places.push_back("/etc/allegrorc");
    for (const std::string &place : places) {
        struct stat status;
        if (stat(place.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            return place;
    }
#endif
    return config_name;
}

// Whether the library has a system driver of that id (its list ends with a
// null driver).
bool library_has_system_driver(int id)
{
    for (const _DRIVER_INFO *entry = _system_driver_list; entry->driver != nullptr; entry++)
        if (entry->id == id)
            return true;
    return false;
}

[[noreturn]] void fail_with(const std::string &message)
{
    end_viewer(way_out::library_start_failure, message.c_str());
}

#ifdef ALLEGRO_WITH_XWINDOWS

// A connection to the X server that DISPLAY names, tried once more.
enum class x_answer { no_display_named, answers, refused, none };
struct x_try {
    x_answer answer;
    std::string words;  // what a refusing server said
};

x_try try_x_connection(const char *name)
{
    if (name == nullptr || name[0] == '\0')
        return {x_answer::no_display_named, ""};
    // a write that finds the pipe full fails and is lost, and never blocks
    int words_pipe[2];
    if (pipe2(words_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return {XOpenDisplay(name) == nullptr ? x_answer::none : x_answer::answers, ""};
    std::fflush(stderr);
    const int saved_stderr = dup(STDERR_FILENO);
    dup2(words_pipe[1], STDERR_FILENO);
    Display *display = XOpenDisplay(name);
    dup2(saved_stderr, STDERR_FILENO);
    close(saved_stderr);
    close(words_pipe[1]);
    std::string words;
    char buffer[256];
    for (ssize_t got; (got = read(words_pipe[0], buffer, sizeof buffer)) > 0;)
        words.append(buffer, std::size_t(got));
    close(words_pipe[0]);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r'))
        words.pop_back();
    if (display != nullptr) {
        XCloseDisplay(display);
        return {x_answer::answers, ""};
    }
    return {words.empty() ? x_answer::none : x_answer::refused, words};
}

// What the user can do about a refusal, from what the server said: X
// servers word each cause of their own in their own way (Xorg's, Xvfb's and
// Xwayland's alike), and the words below stand in each. A refusal whose words
// name none of these gets no advice: the server's words are then all there is.
struct refusal_advice {
    const char *words;  // a part of what the server said
    const char *advice;
};
const char *const authorisation_advice =
    "blockca: XAUTHORITY must name a file with the server's key, or the server must let this "
    "user in (xhost)\n";
const refusal_advice refusal_advices[] = {
    {"Maximum number of clients",
     "blockca: the X server has too many clients: closing some of the programs on its display "
     "makes room\n"},
    {"uthoriz", authorisation_advice},  // "Authorization required, ...", "not authorized"
    {"protocol specified", authorisation_advice},  // "No protocol specified"
    {"MAGIC-COOKIE", authorisation_advice},        // "Invalid MIT-MAGIC-COOKIE-1 key"
};

std::string advice_for_refusal(const std::string &words)
{
    for (const refusal_advice &known : refusal_advices)
        if (words.find(known.words) != std::string::npos)
            return known.advice;
    return "";
}

// The message, from what the X server did: the library's own reason, where
// it gave one, then the X server's part.
std::string x_server_cause(const std::string &reason)
{
    const char *name = std::getenv("DISPLAY");
    const x_try tried = try_x_connection(name);
    const std::string lead = "blockca: cannot start the Allegro graphics library: " +
                             (reason.empty() ? "" : reason + "; ");
    const std::string ask = "blockca: it needs an X display: is an X server running, and "
                            "DISPLAY set to it? (DISPLAY=";
    switch (tried.answer) {
    case x_answer::no_display_named:
        return lead + "DISPLAY is not set\n" + ask + "not set)\n";
    case x_answer::none:
        return lead + "no X server answered at " + name + "\n" + ask + name + ")\n";
    case x_answer::refused:
        return lead + "the X server at " + name + " refused the connection: " + tried.words + "\n" +
               advice_for_refusal(tried.words);
    case x_answer::answers:
        break;
    }
    return lead + "the X server at " + name + " answers, but the library did not start on it\n";
}

#else

std::string x_server_cause(const std::string &reason)
{
    return "blockca: cannot start the Allegro graphics library: " +
           (reason.empty() ? "no system driver could start" : reason) + "\n";
}

#endif

}  // namespace

void fail_library_start()
{
    // the configuration stays loaded after a failed start, and is read here
    // without the library's system driver
    const char *named = get_config_string("system", "system", nullptr);
    if (named != nullptr &&
        !library_has_system_driver(get_config_id("system", "system", SYSTEM_AUTODETECT)))
        fail_with("blockca: " + configuration_file() +
                  " names a system driver that the Allegro graphics library does not have: "
                  "\"system = " +
                  named + "\" in its [system] section (without it, the library chooses its own)\n");
    fail_with(x_server_cause(allegro_error));
}

void fail_without_display_driver()
{
    const char *named = get_config_string("system", "system", "NONE");
    fail_with(
        "blockca: the Allegro graphics library has no display driver: " + configuration_file() +
        " sets \"system = " + named + "\" in its [system] section, which leaves it none\n");
}
