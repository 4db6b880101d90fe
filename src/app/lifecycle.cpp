// lifecycle.cpp -- the stage and the stop signal that waits for the main
// thread; end_viewer, with its table of ways out; and the bound that every
// ending keeps within.
#include "lifecycle.h"

#include <allegro.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#ifndef ALLEGRO_WINDOWS
#include <signal.h>
#include <unistd.h>

#include "stop_signal_set.h"
#endif

#include "controls.h"
#include "message_box.h"
#include "taken.h"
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
    const char *name;             // what began the ending, for the unanswered display's message
    bool gives_back_the_display;  // the keyboard, the display mode and the grabs, the library
    message_in message;
    ends end;
    int status;                 // for the ends with a status
    bool own_way_within_other;  // within another ending: its own way, not that ending's
};

// Indexed by way_out, in its order. A stop signal at once has taken nothing
// that needs the display to give back; an unanswered display, and a lost
// one, can give back nothing over it; and there is no message box without a
// display. Every ending gives back, last, what the record holds that needs
// no display.
//
// A way out that meets an ending under way, from whichever thread, always
// ends the process at once: that ending may be waiting for a lock that the
// meeting thread holds (the library's input thread holds the library's and
// X's while it meets a lost display). It ends as that ending would have
// ended, with its status or by its signal; but a stop signal at once ends by
// its own signal, the user's word (the answer to a message box, say), and an
// unanswered display, which kept the display from being given back, never
// ends with status 0.
// clang-format off
const way_out_rule way_out_rules[] = {
    // name                display message                     end              status own way
    {"Esc",                true,  message_in::nothing,        ends::with_exit, 0, false},
    {"the close button",   true,  message_in::nothing,        ends::with_exit, 0, false},
    {"a stop signal",      true,  message_in::nothing,        ends::by_signal, 0, false},
    {"a stop signal",      false, message_in::nothing,        ends::by_signal, 0, true},  // at once
    {"a start-up failure", true,  message_in::box,            ends::with_exit, 1, false},
    {"a failed start",     false, message_in::standard_error, ends::with_exit, 1, false},
    {"a lost display",     false, message_in::standard_error, ends::at_once,   1, false},
    {"a silent display",   false, message_in::standard_error, ends::by_signal, 1, false},
};
// clang-format on
static_assert(sizeof way_out_rules / sizeof way_out_rules[0] ==
                  static_cast<int>(way_out::display_unanswered) + 1,
              "a rule for each way out");

const way_out_rule &rule_of(way_out way) { return way_out_rules[static_cast<int>(way)]; }

std::atomic<viewer_stage> stage{viewer_stage::starting_library};
std::atomic<int> stop_signal_received{0};  // the first stop signal taken, or 0

// The ending that has begun, if any: its way out and signal in one atomic
// value, so that every thread reads both as the first ending set them.
const int no_ending = -1;
std::atomic<int> first_ending{no_ending};
const int signal_bits = 8;  // a signal's number is less than 256
int ending_value(way_out way, int signal_number)
{
    return static_cast<int>(way) << signal_bits | signal_number;
}
way_out way_of(int ending) { return static_cast<way_out>(ending >> signal_bits); }
int signal_of(int ending) { return ending & ((1 << signal_bits) - 1); }

void write_to_standard_error(const char *text)
{
#ifdef ALLEGRO_WINDOWS
    std::fputs(text, stderr);
#else
    // write, not stdio: the thread that ends the viewer may have stopped
    // another in the middle of a call
    (void)!write(STDERR_FILENO, text, std::strlen(text));
#endif
}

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

// What an ending gives back that needs no display, as the record holds it:
// the screen's shared memory, and the message box's process. The display
// mode and the grabs go back over the display, before this.
void give_back_what_needs_no_display()
{
    mark_screen_memory_for_removal();
    end_message_box();
}

// A way out that meets the ending under way, from whichever thread: what is
// left of that ending may never be done, so the process ends at once.
[[noreturn]] void end_within_ending(way_out way, const char *message, int signal_number)
{
    if (message != nullptr)
        write_to_standard_error(message);
    give_back_what_needs_no_display();
    // at once: exit() would run the library's shutdown, which the ending
    // under way may hold up
    const auto without_exit_handlers = [](ends end) {
        return end == ends::with_exit ? ends::at_once : end;
    };
    const way_out_rule &own = rule_of(way);
    if (own.own_way_within_other)
        end_process(without_exit_handlers(own.end), own.status, signal_number);
    const int first = first_ending.load();
    const way_out_rule &that_one = rule_of(way_of(first));
    const bool gave_nothing_back = way == way_out::display_unanswered && that_one.status == 0;
    end_process(without_exit_handlers(that_one.end), gave_nothing_back ? 1 : that_one.status,
                signal_of(first));
}

// ---- the bound on every ending ----

// Made once and never destroyed: its thread waits on it until the process
// ends, and exit() runs the destructors of static objects while it does (a
// condition variable's would wait for its waiter for ever).
struct ending_bound {
    std::mutex lock;
    std::condition_variable changed;
    bool begun = false;   // an ending, or a stop signal, has started the clock
    bool paused = false;  // a message box waits for its user
    std::chrono::steady_clock::time_point deadline;
};
ending_bound &bound = *new ending_bound;

void restart_bound_clock()
{
    bound.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ENDING_BOUND_SECONDS);
}

#ifdef ALLEGRO_WITH_XWINDOWS

// The ending has not ended the process in time: the display keeps it from
// that, either gone or not answering. Its connection tells which.
[[noreturn]] void end_beyond_bound()
{
    if (display_connection_closed())
        end_with_lost_display(display_name());
    record_display_state();
    // what began the ending: the first way out, or a stop signal that the
    // main thread never came to act on
    const int first = first_ending.load();
    const int signal_number = first == no_ending ? pending_stop_signal() : signal_of(first);
    const char *what = signal_number != 0 || first == no_ending ? stop_signal_name(signal_number)
                                                                : rule_of(way_of(first)).name;
    char message[640];
    int length = std::snprintf(
        message, sizeof message,
        "blockca: the X display %s did not answer within %d s of %s: ending without it\n",
        display_name(), ENDING_BOUND_SECONDS, what);
    if (taken.display_mode.load() && length > 0 && std::size_t(length) < sizeof message)
        std::snprintf(message + length, sizeof message - length,
                      "blockca: its display mode stays at %d x %d: xrandr -s 0, a plain xrandr, "
                      "or blockca started again and ended with Esc brings the desktop's own "
                      "back\n",
                      SCREEN_W, SCREEN_H);
    end_viewer(way_out::display_unanswered, message, signal_number);
}

void keep_endings_within_bound()
{
    std::unique_lock<std::mutex> lock(bound.lock);
    for (;;) {
        if (!bound.begun || bound.paused) {
            bound.changed.wait(lock);
        } else if (std::chrono::steady_clock::now() >= bound.deadline) {
            lock.unlock();
            end_beyond_bound();
        } else {
            bound.changed.wait_until(lock, bound.deadline);
        }
    }
}

#endif

// The user may take the time they want over a message box.
void pause_bound()
{
    std::lock_guard<std::mutex> hold(bound.lock);
    bound.paused = true;
}

void resume_bound()
{
    std::lock_guard<std::mutex> hold(bound.lock);
    bound.paused = false;
    restart_bound_clock();
    bound.changed.notify_all();
}

// The box shows in a stage of its own, which a stop signal ends at once.
void show_box(const char *message)
{
    enter_stage(viewer_stage::showing_message_box);
    pause_bound();
    // the stage first, the signal then, and the reverse in stop_signals.cpp:
    // a signal that came before the stage did is seen here
    if (int signal_number = pending_stop_signal())
        end_viewer(way_out::stop_signal_at_once, nullptr, signal_number);
    show_message_box(message);
    enter_stage(viewer_stage::ending);
    resume_bound();
}

}  // namespace

void enter_stage(viewer_stage next) { stage.store(next); }

viewer_stage current_stage() { return stage.load(); }

void note_stop_signal(int signal_number)
{
    int none = 0;
    stop_signal_received.compare_exchange_strong(none, signal_number);
}

int pending_stop_signal() { return stop_signal_received.load(); }

void end_if_stopped()
{
    if (int signal_number = pending_stop_signal())
        end_viewer(way_out::stop_signal, nullptr, signal_number);
}

void end_viewer(way_out way, const char *message, int signal_number)
{
    int none = no_ending;
    if (!first_ending.compare_exchange_strong(none, ending_value(way, signal_number)))
        end_within_ending(way, message, signal_number);
    const way_out_rule &rule = rule_of(way);
    enter_stage(viewer_stage::ending);
    bound_the_ending();

    // The order of every ending: the keyboard goes while the display is still
    // up (see end_controls), then the display, which gives the desktop its
    // mode back and lets go of the grabs; then the message, on the text
    // screen; then the library; then what the record still holds.
    if (rule.gives_back_the_display) {
        end_controls();
        set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);  // leaves allegro_error as it was
        record_display_state();
    }
    switch (rule.message) {
    case message_in::nothing:
        break;
    case message_in::box:
        show_box(message);
        break;
    case message_in::standard_error:
        write_to_standard_error(message);
        break;
    }
    if (rule.gives_back_the_display)
        allegro_exit();
    give_back_what_needs_no_display();
    end_process(rule.end, rule.status, signal_number);
}

void end_with_lost_display(const char *name)
{
    char message[320];
    std::snprintf(message, sizeof message, "blockca: lost the connection to the X display %s\n",
                  display_name_or_unnamed(name));
    end_viewer(way_out::lost_display, message);
}

void start_ending_bound()
{
#ifdef ALLEGRO_WITH_XWINDOWS
    try {
        std::thread(keep_endings_within_bound).detach();
    } catch (const std::system_error &error) {
        // before the library has started anything: nothing to give back
        std::fprintf(stderr, "blockca: cannot start a thread to bound its endings: %s\n",
                     error.what());
        std::exit(1);
    }
#endif
}

void bound_the_ending()
{
    std::lock_guard<std::mutex> hold(bound.lock);
    if (bound.begun)
        return;
    bound.begun = true;
    restart_bound_clock();
    bound.changed.notify_all();
}
