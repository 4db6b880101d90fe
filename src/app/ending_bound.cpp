// ending_bound.cpp -- the bound's clock, its pause for a message box, and
// what the bound's thread does once the time is up: the lost display told
// from the silent one, and the message that names what began the ending.
//
// An ending that starts the clock counts one start in an atomic value and
// wakes the bound's thread through a pipe: it takes no lock and waits for no
// thread. The thread keeps the deadline itself, from the moment it sees the
// start, a few microseconds later. (Every value that the endings share with
// it is 32 bits wide: armel has no lock-free atomics of 64.)
#include "ending_bound.h"

#include <allegro.h>

#ifdef ALLEGRO_WITH_XWINDOWS

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "own_threads.h"
#include "stage.h"
#include "stop_signal_set.h"
#include "way_out.h"
#include "x11_driver.h"
#include "x_errors.h"

namespace {

using bound_clock = std::chrono::steady_clock;

// How often the clock has been started: 0 while no ending has, 1 once one
// has, and one more each time a message box lets it run again.
std::atomic<int> clock_starts{0};
std::atomic<bool> paused{false};  // a message box waits for its user
int wake_pipe[2] = {-1, -1};      // a byte wakes the bound's thread to look again

void wake_the_bound()
{
    // a full pipe already holds a byte that wakes it
    const char byte = 0;
    (void)!write(wake_pipe[1], &byte, 1);
}

// What began the ending, as the bound's message names it, and the words
// that it had to say and that no one has seen yet.
struct ending_cause {
    const char *name;
    const char *unseen_words;  // or null
    bool words_for_a_box;
    int signal_number;
};

// The first ending, or what was met for the main thread that it never came
// to act on: an X error, or a stop signal.
ending_cause cause_of_ending()
{
    if (const ending *first = first_ending()) {
        const bool words_unseen = first->message != nullptr && !first->message_given.load();
        return {first->signal_number != 0 ? stop_signal_name(first->signal_number)
                                          : way_out_name(first->way),
                words_unseen ? first->message : nullptr, has_box_message(first->way),
                first->signal_number};
    }
    if (const x_error_report *error = pending_x_error())
        return {way_out_name(error->way), error->message, has_box_message(error->way), 0};
    const int signal_number = pending_stop_signal();
    return {stop_signal_name(signal_number), nullptr, false, signal_number};
}

// Appends to the message, as far as it holds.
void append(char *message, std::size_t size, const char *text)
{
    const std::size_t length = std::strlen(message);
    std::snprintf(message + length, size - length, "%s", text);
}

// The ending has not ended the process in time: the display keeps it from
// that, either gone or not answering. Its connection tells which.
[[noreturn]] void end_beyond_bound()
{
    if (display_connection_closed())
        end_with_lost_display(display_name());
    const ending_cause cause = cause_of_ending();
    char message[2048];
    std::snprintf(message, sizeof message,
                  "blockca: the X display %s did not answer within %d s of %s: ending without it\n",
                  display_name(), ENDING_BOUND_SECONDS, cause.name);
    if (cause.unseen_words != nullptr) {
        // a box's words have no name of their own in them, and no line end
        if (cause.words_for_a_box) {
            append(message, sizeof message, "blockca: what its message box was to say:\n");
            append(message, sizeof message, cause.unseen_words);
            append(message, sizeof message, "\n");
        } else {
            append(message, sizeof message, cause.unseen_words);
        }
    }
    if (display_mode_switched()) {
        char mode[256];
        std::snprintf(mode, sizeof mode,
                      "blockca: its display mode stays at %d x %d: xrandr -s 0, a plain xrandr, or "
                      "blockca started again and ended with Esc brings the desktop's own back\n",
                      SCREEN_W, SCREEN_H);
        append(message, sizeof message, mode);
    }
    end_viewer(way_out::display_unanswered, message, cause.signal_number);
}

void *keep_endings_within_bound(void *)
{
    int starts_seen = 0;
    bound_clock::time_point deadline;
    for (;;) {
        // paused first: a resume counts its start before it lets go
        const bool is_paused = paused.load();
        const int starts = clock_starts.load();
        if (starts != starts_seen) {
            starts_seen = starts;
            deadline = bound_clock::now() + std::chrono::seconds(ENDING_BOUND_SECONDS);
        }
        int wait_ms = -1;
        if (starts_seen != 0 && !is_paused) {
            const auto left = deadline - bound_clock::now();
            if (left <= bound_clock::duration::zero())
                end_beyond_bound();
            wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        }
        pollfd woken = {wake_pipe[0], POLLIN, 0};
        if (poll(&woken, 1, wait_ms) > 0) {
            char bytes[64];
            while (read(wake_pipe[0], bytes, sizeof bytes) > 0) {
            }
        }
    }
}

}  // namespace

void start_ending_bound()
{
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "blockca: cannot make a pipe to bound its endings: %s\n",
                     std::strerror(errno));
        std::exit(1);
    }
    start_own_thread(keep_endings_within_bound, "to bound its endings");
}

void bound_the_ending()
{
    int none = 0;
    if (clock_starts.compare_exchange_strong(none, 1))
        wake_the_bound();
}

void pause_bound() { paused.store(true); }

void resume_bound()
{
    clock_starts.fetch_add(1);
    paused.store(false);
    wake_the_bound();
}

#else

void start_ending_bound() {}
void bound_the_ending() {}
void pause_bound() {}
void resume_bound() {}

#endif
