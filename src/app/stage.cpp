// stage.cpp -- the stage and the stop signal kept for the main thread, each
// one atomic value, each side writing its own before it reads the other's.
#include "stage.h"

#include <atomic>

namespace {

std::atomic<viewer_stage> stage{viewer_stage::starting_library};
std::atomic<int> kept_stop_signal{0};  // the first stop signal taken, or 0

}  // namespace

void enter_stage(viewer_stage next) { stage.store(next); }

viewer_stage current_stage() { return stage.load(); }

viewer_stage note_stop_signal(int signal_number)
{
    int none = 0;
    kept_stop_signal.compare_exchange_strong(none, signal_number);
    return stage.load();
}

int pending_stop_signal() { return kept_stop_signal.load(); }

int enter_message_box_stage()
{
    stage.store(viewer_stage::showing_message_box);
    return kept_stop_signal.load();
}
