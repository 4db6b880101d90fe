// stage.h -- the viewer's stage, from main's first line to the process's end,
// and the stop signal that has come for the main thread to act on. The two
// are written and read in an order that lets neither the watching thread nor
// a message box miss the other.
#pragma once

// The stages, in the order that main goes through them. What a stop signal
// does at each is stop_signals.cpp's.
enum class viewer_stage {
    starting_library,     // up to the display mode's request: nothing taken yet
    setting_mode,         // set_gfx_mode runs: it may grab, switch the display mode, make
                          // the screen's shared memory, and wait with no time limit for a
                          // window manager to map its window
    setting_up,           // the mode is set: the checks after it, the bitmaps, the palette
    running,              // the frame loop
    showing_message_box,  // an ending's message box waits for its user
    ending,               // end_viewer has begun
};
void enter_stage(viewer_stage stage);
viewer_stage current_stage();

// The watching thread's side: keeps the stop signal for the main thread (the
// first one; a later one changes nothing), then gives the stage as it is.
viewer_stage note_stop_signal(int signal_number);
// The stop signal kept, or 0 while none has come.
int pending_stop_signal();

// The message box's side: enters showing_message_box, then gives the stop
// signal kept by then, or 0. Of a signal and the box's stage, one side always
// sees the other: the box ends at once for a signal that came before it
// showed, and the watching thread ends it for one that comes after.
int enter_message_box_stage();
