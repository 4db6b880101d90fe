// way_out.cpp -- end_viewer, with its table of ways out, and the one record
// of the ending that has begun, which fixes how the process ends.
#include "way_out.h"

#include <allegro.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef ALLEGRO_WINDOWS
#include <signal.h>
#include <unistd.h>
#endif

#include "controls.h"
#include "ending_bound.h"
#include "message_box.h"
#include "screen_memory.h"
#include "stage.h"
#include "x11_driver.h"

namespace {

// Where a way out says why it ends.
enum class message_in { nothing, box, standard_error };

// How the process ends: exit() runs the exit handlers, the library's
// shutdown among them, which would reach for a display that is gone or does
// not answer; the other two run none.
enum class ends {
    with_exit,  // exit(status)
    at_once,    // _Exit(status)
    by_signal,  // the signal's default action
};

struct way_out_rule {
    const char *name;             // what began the ending, for the bound's message
    bool gives_back_the_display;  // the keyboard, the display mode and the grabs, the library
    message_in message;
    ends end;
    int status;             // for the ends with a status
    bool ends_its_own_way;  // within another ending: by its own end, not that ending's
};

// Indexed by way_out, in its order. A stop signal without the display has
// taken nothing that needs the display to give back; an unanswered display,
// and a lost one, can give back nothing over it; and there is no message box
// without a display. Every ending gives back, last, what needs no display:
// the screen's shared memory.
//
// A way out that meets an ending under way, from whichever thread, always
// ends the process at once: that ending may be waiting for a lock that the
// meeting thread holds (the library's input thread holds the library's and
// X's while it meets a lost display). It ends as that ending would have
// ended, with its status or by its signal; but a stop signal without the
// display ends by its own signal, the user's word (the answer to a message
// box, say), and an unanswered display, which kept the display from being
// given back, never ends with status 0.
// clang-format off
const way_out_rule way_out_rules[] = {
    // name                        display message                     end              status own
    {"Esc",                        true,  message_in::nothing,        ends::with_exit, 0, false},
    {"the close button",           true,  message_in::nothing,        ends::with_exit, 0, false},
    {"a stop signal",              true,  message_in::nothing,        ends::by_signal, 0, false},
    {"a stop signal",              false, message_in::nothing,        ends::by_signal, 0, true},
    {"a set-up failure",           true,  message_in::box,            ends::with_exit, 1, false},
    {"the library's failed start", false, message_in::standard_error, ends::with_exit, 1, false},
    {"an X error",                 true,  message_in::box,            ends::with_exit, 1, false},
    {"an X error",                 true,  message_in::standard_error, ends::with_exit, 1, false},
    {"a lost display",             false, message_in::standard_error, ends::at_once,   1, false},
    {"a silent display",           false, message_in::standard_error, ends::by_signal, 1, false},
};
// clang-format on
static_assert(sizeof way_out_rules / sizeof way_out_rules[0] ==
                  static_cast<int>(way_out::display_unanswered) + 1,
              "a rule for each way out");

const way_out_rule &rule_of(way_out way) { return way_out_rules[static_cast<int>(way)]; }

// The first ending's record. It lives in the frame of the end_viewer call that
// made it, which never returns: it lasts until the process ends.
std::atomic<const ending *> begun_ending{nullptr};

// The signal's default action, taken from the calling thread: the process
// ends by it (with a core dump for SIGQUIT, where the limit allows).
[[noreturn]] void end_process_by(int signal_number)
{
#ifdef ALLEGRO_WINDOWS
    (void)signal_number;
    std::abort();  // Windows sends a windowed program no stop signal
#else
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);  // not reached: the default action ends the process
#endif
}

[[noreturn]] void end_process(ends end, int status, int signal_number)
{
    switch (end) {
    case ends::with_exit:
        std::exit(status);
    case ends::at_once:
        std::_Exit(status);
    case ends::by_signal:
        if (signal_number != 0)
            end_process_by(signal_number);
        std::_Exit(status);
    }
    std::abort();  // not reached: every end is above
}

// Within another ending, exit() would run the library's shutdown, which the
// ending under way may hold up: the process ends at once instead.
ends without_exit_handlers(ends end) { return end == ends::with_exit ? ends::at_once : end; }

// A way out that meets the first ending, from whichever thread: what is left
// of that ending may never be done, so the process ends at once.
[[noreturn]] void end_within(const ending &first, const ending &own)
{
    if (own.message != nullptr)
        say_on_standard_error(own.message);
    give_back_screen_memory();
    const way_out_rule &own_rule = rule_of(own.way);
    if (own_rule.ends_its_own_way)
        end_process(without_exit_handlers(own_rule.end), own_rule.status, own.signal_number);
    const way_out_rule &first_rule = rule_of(first.way);
    const bool display_kept_back = own.way == way_out::display_unanswered && first_rule.status == 0;
    end_process(without_exit_handlers(first_rule.end), display_kept_back ? 1 : first_rule.status,
                first.signal_number);
}

// The box shows in a stage of its own, which a stop signal ends at once, and
// the user may take the time they want over it.
void show_box(const char *message)
{
    pause_bound();
    if (int signal_number = enter_message_box_stage())
        end_viewer(way_out::stop_signal_without_display, nullptr, signal_number);
    show_message_box(message);
    enter_stage(viewer_stage::ending);
    resume_bound();
}

}  // namespace

void end_viewer(way_out way, const char *message, int signal_number)
{
    ending mine{way, signal_number, message, {false}};
    const ending *first = nullptr;
    if (!begun_ending.compare_exchange_strong(first, &mine))
        end_within(*first, mine);
    const way_out_rule &rule = rule_of(way);
    enter_stage(viewer_stage::ending);
    bound_the_ending();

    // The order of every ending: the keyboard goes while the display is still
    // up (see end_controls), then the display, which gives the desktop its
    // mode back and lets go of the grabs; then the message, on the text
    // screen; then the library, its input ended first (see x11_driver.h);
    // then the screen's shared memory.
    if (rule.gives_back_the_display) {
        end_controls();
        set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);  // leaves allegro_error as it was
    }
    switch (rule.message) {
    case message_in::nothing:
        break;
    case message_in::box:
        show_box(message);
        break;
    case message_in::standard_error:
        say_on_standard_error(message);
        break;
    }
    mine.message_given.store(true);
    if (rule.gives_back_the_display) {
        end_library_input();
        allegro_exit();
    }
    give_back_screen_memory();
    end_process(rule.end, rule.status, signal_number);
}

void end_with_lost_display(const char *name)
{
    char message[320];
    std::snprintf(message, sizeof message, "blockca: lost the connection to the X display %s\n",
                  display_name_or_unnamed(name));
    end_viewer(way_out::lost_display, message);
}

const ending *first_ending() { return begun_ending.load(); }

const char *way_out_name(way_out way) { return rule_of(way).name; }

bool has_box_message(way_out way) { return rule_of(way).message == message_in::box; }

void say_on_standard_error(const char *text)
{
#ifdef ALLEGRO_WINDOWS
    std::fputs(text, stderr);
#else
    (void)!write(STDERR_FILENO, text, std::strlen(text));
#endif
}
