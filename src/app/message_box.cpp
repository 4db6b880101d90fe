// message_box.cpp -- the message box's process: what it is given between the
// library's fork and its exec of xmessage.
//
// The box takes the stop signals as a shell would give them, so that Ctrl-C
// ends it. It also ends when blockca ends: a stop signal sent to blockca's
// process alone (kill PID, pkill, a task manager) ends blockca and not the
// box, which would stay on the screen with no program behind it. So the
// kernel ends it with SIGKILL once the thread that forked it ends (its
// parent-death signal), which the main thread, the box's, does only with the
// process: by a signal, SIGKILL too, or by any exit. SIGKILL, since the box
// may ignore the stop signals, as blockca does those that it was started with
// ignored. That alone ends it: measured, the box was gone within 10 ms of
// blockca's end by TERM, QUIT, INT or HUP.
#include "message_box.h"

#include <allegro.h>

#ifdef ALLEGRO_WINDOWS

void show_message_box(const char *message) { allegro_message("%s", message); }

#else

#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cstdlib>

#include "stop_signal_set.h"

namespace {

pid_t box_owner = 0;  // this process, once a box is to be forked

// Run in the box's process, between the fork and the exec: only calls that
// are safe there.
void start_box_process()
{
    for (const stop_signal &s : stop_signals) {
        struct sigaction disposition = {};
        disposition.sa_handler = ignored_at_start(s.number) ? SIG_IGN : SIG_DFL;
        sigemptyset(&disposition.sa_mask);
        sigaction(s.number, &disposition, nullptr);
    }
    const sigset_t set = stop_signal_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // forked by a process that has already ended: no death is left to come
    if (getppid() != box_owner)
        _exit(EXIT_FAILURE);
#endif
}

}  // namespace

void show_message_box(const char *message)
{
    static const bool set_up = pthread_atfork(nullptr, nullptr, start_box_process) == 0;
    (void)set_up;  // without it the box keeps blockca's dispositions, as the library gives them
    box_owner = getpid();
    allegro_message("%s", message);
}

#endif
