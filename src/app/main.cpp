// main.cpp -- blockca's entry point: the start-up, step by step, then the
// frame loop with its ways out between two frames. Every ending, here and
// on the other threads, goes through end_viewer (way_out.h). Every line of a
// message box stays within 60 characters, which xmessage shows whole.
#include <allegro.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "controls.h"
#include "desktop.h"
#include "ending_bound.h"
#include "frame.h"
#include "grid.h"
#include "rules.h"
#include "screen_memory.h"
#include "stage.h"
#include "start_failures.h"
#include "stop_signals.h"
#include "way_out.h"
#include "x11_driver.h"
#include "x_errors.h"

// X11 never grows its screen to fit a mode, and no window shows more than the
// desktop: on a smaller screen part of the grid could never be seen. A desktop
// that scales its programs up for a HiDPI screen gives X11 programs a screen
// that is smaller by the scale (960 x 540 for 1920 x 1080 at 200 %): the
// message says what the user can change.
static void fail_if_screen_too_small()
{
    int width, height;
    if (get_desktop_resolution(&width, &height) != 0)
        return;  // the platform cannot tell
#ifdef ALLEGRO_WITH_XWINDOWS
    const bool fixed_size = true;
#else
    const bool fixed_size = is_windowed_mode();
#endif
    if (fixed_size && (width < DISPLAY_WIDTH || height < DISPLAY_HEIGHT)) {
        char message[256];
        std::snprintf(message, sizeof message,
                      "The screen is %d x %d pixels.\n"
                      "blockca needs at least %d x %d to show its whole grid.\n"
                      "A higher resolution, or a smaller scale for a HiDPI\n"
                      "screen, in the desktop's display settings gives it room.",
                      width, height, DISPLAY_WIDTH, DISPLAY_HEIGHT);
        end_viewer(way_out::set_up_failure, message);
    }
}

// What another thread has met for the main thread to end the run with,
// giving the display back: a request that the X server failed, then a stop
// signal. Looked at right after the display mode is set, and between two
// frames.
static void end_if_asked()
{
    if (const x_error_report *error = pending_x_error())
        end_viewer(error->way, error->message);
    if (int signal_number = pending_stop_signal())
        end_viewer(way_out::stop_signal_with_display, nullptr, signal_number);
}

int main()
{
    // the stop signals first, before the library starts any thread; then the
    // bound that every ending keeps within
    watch_stop_signals();
    start_ending_bound();
    watch_x_errors();
    name_window_after_program();

    // the library, its shutdown registered to run at exit
    if (allegro_init() != 0)
        fail_library_start();
    note_display_connection();
    if (system_driver->id == SYSTEM_NONE)
        fail_without_display_driver();
    // without a keyboard no key could ever end the program
    if (install_keyboard() != 0)
        end_viewer(way_out::set_up_failure,
                   "Cannot install the keyboard: blockca is driven by\n"
                   "the keyboard alone, and Esc is the only way to quit it.");
    watch_controls();
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    // the display mode, drawn through shared memory where the X server can
    // attach blockca's; that memory, which the server has attached by now,
    // marked for removal, so that it goes however the process ends
    choose_screen_image();
    enter_stage(viewer_stage::setting_mode);
    const int mode_result =
        set_gfx_mode(display_driver_for_desktop(), DISPLAY_WIDTH, DISPLAY_HEIGHT, 0, 0);
    mark_screen_memory_for_removal();
    enter_stage(viewer_stage::setting_up);
    end_if_asked();
    if (mode_result != 0)
        end_viewer(way_out::set_up_failure, allegro_error);
    fail_if_screen_too_small();
    resend_whole_screen_on_switch_in();

    // the back buffer and the grid, both made before either is tested
    BITMAP *buffer = create_bitmap(SCREEN_W, SCREEN_H);
    plan = create_bitmap(GRID_WIDTH, GRID_HEIGHT);
    if (buffer == nullptr || plan == nullptr)
        end_viewer(way_out::set_up_failure, "creation bitmaps");  // the message blockca has
                                                                  // always given for them
    clear_bitmap(buffer);  // the rows above and below the grid band stay black

    load_palette();
    init_plan_rand();
    ensemble_lois_melange();
    int phase_x = 0;
    int phase_y = 0;

    enter_stage(viewer_stage::running);
    for (;;) {
        // between two frames: Esc first and alone, the close button as Esc,
        // then what another thread has met
        if (key_acts(KEY_ESC))
            end_viewer(way_out::escape);
        if (close_button_clicked())
            end_viewer(way_out::close_button);
        end_if_asked();
        run_frame(buffer, phase_x, phase_y);
    }
}
END_OF_MAIN()
