// x_errors.cpp -- Xlib's two error handlers, blockca's own.
//
// The library sets neither. Xlib's default ones print Xlib's own text and
// call exit() on whichever thread met the error, usually the library's input
// thread; exit() then runs the library's shutdown on that thread while the
// frame loop still draws, which crashed (SIGSEGV, then the library's handler
// aborted: status 134), and left the screen's shared memory behind.
//
// A broken connection: the handler takes the viewer's one way out at once,
// which reports the loss and ends the process running no shutdown: there is
// no display left to give back. It runs with the library's lock and the
// display's held, which another ending may be waiting for: end_viewer ends
// the process at once then too. Xlib's I/O handler must not return, and
// end_viewer does not.
//
// A failed request: Xlib lets the handler make no request of its own, and
// giving the display back is nothing but requests. So the handler only names
// the request and the error, in a record for the main thread, which ends the
// run between two frames, or right after the display mode is set (main.cpp),
// giving the display back; and it starts the ending's bound, in case the main
// thread never comes to it. Only the first failed request is told: those
// after it follow from it, or come while the run ends anyway. One that comes
// while an ending is under way is told on stderr, and that ending goes on.
// The one error that blockca expects, an X server's refusal of the screen's
// shared memory, comes on a connection of its own and is its test's answer
// (screen_memory.h).
#include "x_errors.h"

#include <allegro.h>

#ifdef ALLEGRO_WITH_XWINDOWS
#include <X11/Xlib.h>
#include <X11/Xlibint.h>  // the extensions that Xlib knows of a display, as its own handler reads them

#include <atomic>
#include <cstdio>

#include "ending_bound.h"
#include "screen_memory.h"
#include "stage.h"
#include "x11_driver.h"

namespace {

x_error_report first_report;
std::atomic<bool> error_met{false};                     // the first has been taken to be told
std::atomic<const x_error_report *> reported{nullptr};  // and is there for the main thread

// The failed request's name, found as Xlib's own handler finds it, and with
// no request: a core request's in Xlib's error database, an extension's by
// the extension that Xlib knows under its major opcode.
void name_request(Display *display, const XErrorEvent &error, char *name, std::size_t size)
{
    const int first_extension_opcode = 128;
    char key[80], text[80] = "";
    if (error.request_code < first_extension_opcode) {
        std::snprintf(key, sizeof key, "%d", error.request_code);
        XGetErrorDatabaseText(display, "XRequest", key, "", text, sizeof text);
        if (text[0] != '\0')
            std::snprintf(name, size, "%s", text);
        else
            std::snprintf(name, size, "request %d", error.request_code);
        return;
    }
    const _XExtension *extension = display->ext_procs;
    while (extension != nullptr && extension->codes.major_opcode != error.request_code)
        extension = extension->next;
    if (extension == nullptr) {
        std::snprintf(name, size, "request %d.%d", error.request_code, error.minor_code);
        return;
    }
    std::snprintf(key, sizeof key, "%s.%d", extension->name, error.minor_code);
    XGetErrorDatabaseText(display, "XRequest", key, "", text, sizeof text);
    if (text[0] != '\0')
        std::snprintf(name, size, "%s (%s)", text, extension->name);
    else
        std::snprintf(name, size, "%s request %d", extension->name, error.minor_code);
}

// The words for a box (each line within the 60 characters that xmessage
// shows whole: the buffers bound them) or for one line on stderr.
void describe(Display *display, const XErrorEvent &error, bool for_a_box, char *message,
              std::size_t size)
{
    char request[61], what[61];
    name_request(display, error, request, sizeof request);
    XGetErrorText(display, error.error_code, what, sizeof what);
    if (for_a_box)
        std::snprintf(message, size, "The X server failed a request of blockca's:\n%s\n%s", request,
                      what);
    else
        std::snprintf(message, size,
                      "blockca: the X server at %s failed a request of blockca's: %s, with the "
                      "error %s\n",
                      display_name_or_unnamed(DisplayString(display)), request, what);
}

int report_failed_request(Display *display, XErrorEvent *error)
{
    if (is_attach_test_error(display))
        return 0;
    if (error_met.exchange(true))
        return 0;
    const viewer_stage stage = current_stage();
    if (stage == viewer_stage::ending || stage == viewer_stage::showing_message_box) {
        describe(display, *error, false, first_report.message, sizeof first_report.message);
        say_on_standard_error(first_report.message);
        return 0;
    }
    const bool at_start_up = stage != viewer_stage::running;
    first_report.way = at_start_up ? way_out::x_error_at_start_up : way_out::x_error;
    describe(display, *error, at_start_up, first_report.message, sizeof first_report.message);
    reported.store(&first_report);
    bound_the_ending();
    return 0;
}

int report_lost_display(Display *display) { end_with_lost_display(DisplayString(display)); }

}  // namespace

void watch_x_errors()
{
    XSetErrorHandler(report_failed_request);
    XSetIOErrorHandler(report_lost_display);
}

const x_error_report *pending_x_error() { return reported.load(); }

#else

void watch_x_errors() {}
const x_error_report *pending_x_error() { return nullptr; }

#endif
