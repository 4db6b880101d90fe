// mutter_keyboard.cpp -- keys typed through mutter's own keyboard: a session
// of its remote desktop API (org.gnome.Mutter.RemoteDesktop) on the session
// bus, as a remote desktop client would. Commands: see key_commands.h.
#include <gio/gio.h>

#include <cstdio>
#include <string>

#include "key_commands.h"

namespace {

const char *const service = "org.gnome.Mutter.RemoteDesktop";

GDBusConnection *bus;
std::string session_path;

// Calls a method and waits for its reply; false, with the error on stderr, if
// it failed. The reply is dropped.
bool call(const char *path, const char *interface, const char *method, GVariant *arguments,
          std::string *object_path = nullptr)
{
    GError *error = nullptr;
    GVariant *reply =
        g_dbus_connection_call_sync(bus, service, path, interface, method, arguments, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
        std::fprintf(stderr, "mutter_keyboard: %s failed: %s\n", method, error->message);
        g_error_free(error);
        return false;
    }
    if (object_path != nullptr) {
        const char *path_found = nullptr;
        g_variant_get(reply, "(&o)", &path_found);
        *object_path = path_found;
    }
    g_variant_unref(reply);
    return true;
}

bool send_key(int code, bool down)
{
    return call(session_path.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
                "NotifyKeyboardKeycode", g_variant_new("(ub)", guint32(code), gboolean(down)));
}

}  // namespace

int main()
{
    GError *error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::fprintf(stderr, "mutter_keyboard: no session bus: %s\n", error->message);
        return 1;
    }
    if (!call("/org/gnome/Mutter/RemoteDesktop", service, "CreateSession", nullptr,
              &session_path) ||
        !call(session_path.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr))
        return 1;
    return serve_key_commands(send_key);
}
