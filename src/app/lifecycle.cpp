// lifecycle.cpp -- the viewer's stage, and end_viewer: the one way out, with
// what each way out gives back, says and ends with.
#include "lifecycle.h"

#include <allegro.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifndef ALLEGRO_WINDOWS
#include <unistd.h>
#endif
#ifdef ALLEGRO_WITH_XWINDOWS
#include <xalleg.h>
#endif

#include "controls.h"
#include "stop_signals.h"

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
    bool gives_back_the_display;  // the keyboard, the display mode, the library
    message_in message;
    ends end;
    int status;  // for the ends with a status
};

// Indexed by way_out, in its order. A stop signal at once has taken nothing
// yet; one unanswered, and a lost display, can give nothing back; and there is
// no message box without a display.
// clang-format off
const way_out_rule way_out_rules[] = {
    // display  message                    end              status
    {true,  message_in::nothing,        ends::with_exit, 0},  // escape
    {true,  message_in::nothing,        ends::with_exit, 0},  // close_button
    {true,  message_in::nothing,        ends::by_signal, 0},  // stop_signal
    {false, message_in::nothing,        ends::by_signal, 0},  // stop_signal_at_once
    {false, message_in::standard_error, ends::by_signal, 0},  // stop_signal_unanswered
    {true,  message_in::box,            ends::with_exit, 1},  // start_up_failure
    {false, message_in::standard_error, ends::with_exit, 1},  // library_failure
    {false, message_in::standard_error, ends::at_once,   1},  // lost_display
};
// clang-format on
static_assert(sizeof way_out_rules / sizeof way_out_rules[0] ==
                  static_cast<int>(way_out::lost_display) + 1,
              "a rule for each way out");

std::atomic<viewer_stage> stage{viewer_stage::starting_library};

// The ending that has begun, if any: its way out, read again only by the
// thread that runs it, which sets them.
std::atomic<bool> ending_begun{false};
std::atomic<std::thread::id> ending_thread;
way_out first_way = way_out::escape;
int first_signal = 0;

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

[[noreturn]] void end_process(const way_out_rule &rule, int signal_number)
{
    switch (rule.end) {
    case ends::with_exit:
        std::exit(rule.status);
    case ends::at_once:
        std::_Exit(rule.status);
    case ends::by_signal:
        end_process_by(signal_number);
    }
    std::abort();  // not reached: every end is above
}

// The thread that began an ending meets another way out within it: the
// display has been lost under the ending's own calls. What is left of the
// ending cannot be done; the process ends as the ending would have ended it,
// at once.
[[noreturn]] void end_within_ending(const char *message)
{
    if (message != nullptr)
        write_to_standard_error(message);
    way_out_rule rule = way_out_rules[static_cast<int>(first_way)];
    if (rule.end == ends::with_exit)
        rule.end = ends::at_once;
    end_process(rule, first_signal);
}

}  // namespace

void free_screen_memory_at_any_end()
{
#if defined(ALLEGRO_WITH_XWINDOWS) && defined(ALLEGRO_XWINDOWS_WITH_SHM)
    // _xwin, the X11 driver's state, as stop_signals.cpp reads it
    if (_xwin.use_shm)
        shmctl(_xwin.shminfo.shmid, IPC_RMID, nullptr);
#endif
}

void enter_stage(viewer_stage next) { stage.store(next); }

viewer_stage current_stage() { return stage.load(); }

void end_viewer(way_out way, const char *message, int signal_number)
{
    const way_out_rule &rule = way_out_rules[static_cast<int>(way)];
    if (way != way_out::stop_signal_unanswered && ending_begun.exchange(true)) {
        if (std::this_thread::get_id() == ending_thread)
            end_within_ending(message);
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));  // the ending ends the process
    }
    first_way = way;
    first_signal = signal_number;
    ending_thread = std::this_thread::get_id();
    enter_stage(viewer_stage::ending);

    // The order of every ending: the keyboard goes while the display is still
    // up (see end_controls), then the display, which gives the desktop its
    // mode back; then the message, on the text screen; then the library.
    if (rule.gives_back_the_display) {
        end_controls();
        set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);  // leaves allegro_error as it was
    }
    switch (rule.message) {
    case message_in::nothing:
        break;
    case message_in::box:
        give_stop_signals_to_message_box();
        allegro_message("%s", message);
        break;
    case message_in::standard_error:
        write_to_standard_error(message);
        break;
    }
    if (rule.gives_back_the_display)
        allegro_exit();
    end_process(rule, signal_number);
}
