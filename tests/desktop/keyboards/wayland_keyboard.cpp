// wayland_keyboard.cpp -- keys typed through a Wayland compositor's own
// keyboard, by the protocol that it offers for it: KWin's fake input
// (org_kde_kwin_fake_input), or the virtual keyboard of wlroots compositors
// such as sway (zwp_virtual_keyboard_v1), which is given the standard
// evdev/us keymap once. Commands: see key_commands.h.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstring>

#include "fake-input-client-protocol.h"
#include "key_commands.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace {

// These are filled in two steps: add_global sets fake_input, keyboard_manager and seat while main
// waits for its first round trip, then main creates virtual_keyboard if fake_input is still null.
// A null pointer means that the compositor did not announce a usable global.
wl_display *display;
org_kde_kwin_fake_input *fake_input;
zwp_virtual_keyboard_manager_v1 *keyboard_manager;
wl_seat *seat;
zwp_virtual_keyboard_v1 *virtual_keyboard;

const uint32_t fake_input_keys_version = 4;  // keyboard_key came in version 4

void add_global(void *, wl_registry *registry, uint32_t name, const char *interface,
                uint32_t version)
{
    // A client may not bind a version above the announced one, so an offer of version 3 is passed
    // over and fake_input stays null, while an offer of 5 is bound as 4.
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 &&
        version >= fake_input_keys_version)
        fake_input = static_cast<org_kde_kwin_fake_input *>(wl_registry_bind(
            registry, name, &org_kde_kwin_fake_input_interface, fake_input_keys_version));
    else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        keyboard_manager = static_cast<zwp_virtual_keyboard_manager_v1 *>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    else if (std::strcmp(interface, wl_seat_interface.name) == 0 && seat == nullptr)
        seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
}

// libwayland aborts on an event whose listener entry is null, so this empty handler has to exist.
void remove_global(void *, wl_registry *, uint32_t) {}

const wl_registry_listener registry_listener = {add_global, remove_global};

// The standard keymap as text in a shared file, which the compositor reads.
bool give_standard_keymap()
{
    // Each step runs only if the one before it succeeded, so the single null test on text covers
    // all three.
    xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
    xkb_keymap *keymap =
        context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    char *text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    if (text == nullptr) {
        std::fprintf(stderr, "wayland_keyboard: cannot make the evdev/us keymap\n");
        return false;
    }
    // The terminating null byte counts as part of the keymap, both in the file and in the size
    // sent.
    const size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("keymap", MFD_CLOEXEC);
    const bool written = fd >= 0 && write(fd, text, size) == ssize_t(size);
    if (written)
        zwp_virtual_keyboard_v1_keymap(virtual_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       uint32_t(size));
    // libwayland duplicates the descriptor when it queues the request, so this copy can be closed
    // before anything is flushed.
    if (fd >= 0)
        close(fd);
    free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return written;
}

// Milliseconds on a clock of the client's own: the compositor only passes it on.
uint32_t now_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The cast keeps the low 32 bits, so the value wraps about every 49.7 days. For example, 12 s
    // and 345678901 ns give 12345.
    return uint32_t(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// The Linux code goes out unchanged: F1 is sent as 59, without the offset of 8 that X key codes
// carry.
bool send_key(int code, bool down)
{
    const uint32_t state = down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED;
    if (fake_input != nullptr)
        org_kde_kwin_fake_input_keyboard_key(fake_input, uint32_t(code), state);
    else
        zwp_virtual_keyboard_v1_key(virtual_keyboard, now_ms(), uint32_t(code), state);
    // the compositor has taken every request once it answers this round trip
    if (wl_display_roundtrip(display) < 0) {
        std::fprintf(stderr, "wayland_keyboard: lost the compositor\n");
        return false;
    }
    return true;
}

}  // namespace

int main()
{
    display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "wayland_keyboard: cannot connect to the Wayland display\n");
        return 1;
    }
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, nullptr);
    // The registry announces its globals before this round trip is answered, so the pointers
    // tested below are settled once it returns.
    wl_display_roundtrip(display);

    if (fake_input != nullptr) {
        org_kde_kwin_fake_input_authenticate(fake_input, "blockca tests",
                                             "types the keys of the desktop tests");
    } else if (keyboard_manager != nullptr && seat != nullptr) {
        virtual_keyboard =
            zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboard_manager, seat);
        // The keymap has to precede the first key: the protocol makes a key request without one an
        // error.
        if (!give_standard_keymap())
            return 1;
    } else {
        std::fprintf(stderr, "wayland_keyboard: the compositor offers neither fake input nor a "
                             "virtual keyboard\n");
        return 1;
    }
    // Requests are only queued until now. This sends them and waits, so a protocol error over the
    // set-up shows here, before any command is read.
    if (wl_display_roundtrip(display) < 0) {
        std::fprintf(stderr, "wayland_keyboard: the compositor refused the keyboard\n");
        return 1;
    }
    return serve_key_commands(send_key);
}
