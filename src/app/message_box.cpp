// message_box.cpp -- the message box's process: what it is given between the
// library's fork and its exec of xmessage, and its entry in the record.
//
// The box takes the stop signals as a shell would give them, so that Ctrl-C
// ends it. It also ends when blockca ends: a stop signal sent to blockca's
// process alone (kill PID, pkill, a task manager) ends blockca and not the
// box, which would stay on the screen with no program behind it. So every
// ending that cannot wait ends the box through the record, and the kernel
// ends it with SIGKILL when blockca ends in any other way, SIGKILL too (its
// parent-death signal). SIGKILL, since the box may ignore the stop signals,
// as blockca does those that it was started with ignored.
//
// The library forks the box and waits for it inside allegro_message, and
// tells no one its process id. Its process writes the id to a pipe, which
// the library's thread reads right after the fork, before it can have waited
// for the box: the id is then still the box's own, and a pidfd made of it
// names the box alone, even once the box has ended and another process been
// given its id.
#include "message_box.h"

#include <allegro.h>

#ifdef ALLEGRO_WINDOWS

void show_message_box(const char *message) { allegro_message("%s", message); }
void end_message_box() {}

#else

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cstdlib>
#include <mutex>

#include "stop_signal_set.h"
#include "taken.h"

namespace {

pid_t box_owner = 0;            // this process, once a box is to be forked
int box_id_pipe[2] = {-1, -1};  // the box's process id, from its process to this one

// Held while the box's entry is read, used or cleared.
std::mutex box_entry_lock;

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
    const pid_t self = getpid();
    (void)!write(box_id_pipe[1], &self, sizeof self);
}

// A pidfd of the process, or -1 where the kernel makes none.
int pidfd_of(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Run in this process right after the fork, on the library's thread. The
// box's process closes its end of the pipe at its exec, or as it ends; with
// this end closed too, the read ends, whatever became of the box.
void enter_box_process()
{
    close(box_id_pipe[1]);
    pid_t box = 0;
    const bool told = read(box_id_pipe[0], &box, sizeof box) == sizeof box;
    close(box_id_pipe[0]);
    if (told) {
        std::lock_guard<std::mutex> hold(box_entry_lock);
        taken.message_box.store(pidfd_of(box));
    }
}

}  // namespace

void show_message_box(const char *message)
{
    static const bool handlers_set =
        pthread_atfork(nullptr, enter_box_process, start_box_process) == 0;
    box_owner = getpid();
    if (!handlers_set || pipe2(box_id_pipe, O_CLOEXEC) != 0)
        box_id_pipe[0] = box_id_pipe[1] = -1;  // the kernel alone ends the box then
    allegro_message("%s", message);
    std::lock_guard<std::mutex> hold(box_entry_lock);
    const int box = taken.message_box.exchange(-1);
    if (box >= 0)
        close(box);
}

void end_message_box()
{
    std::lock_guard<std::mutex> hold(box_entry_lock);
    const int box = taken.message_box.load();
#ifdef SYS_pidfd_send_signal
    if (box >= 0)
        syscall(SYS_pidfd_send_signal, box, SIGKILL, nullptr, 0);
#else
    (void)box;
#endif
}

#endif
