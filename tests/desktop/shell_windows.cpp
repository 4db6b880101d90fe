// shell_windows.cpp -- GNOME Shell's own list of its windows
// (org.gnome.Shell.Introspect.GetWindows), one line a window: the app the
// shell matched it to, its class and its title, separated by tabs.
//
// The shell answers this only to the desktop portal's backends, or to anyone
// in its unsafe mode, which no command-line option turns on. On the desktop
// tests' own session bus, with no portal, this helper takes the GNOME portal
// backend's name first and asks as that.
#include <gio/gio.h>

#include <cstdio>

namespace {

GVariant *call(GDBusConnection *bus, const char *service, const char *path, const char *interface,
               const char *method, GVariant *arguments)
{
    GError *error = nullptr;
    GVariant *reply =
        g_dbus_connection_call_sync(bus, service, path, interface, method, arguments, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
        std::fprintf(stderr, "shell_windows: %s failed: %s\n", method, error->message);
        g_error_free(error);
    }
    return reply;
}

const char *text(GVariant *properties, const char *key)
{
    const char *value = nullptr;
    return g_variant_lookup(properties, key, "&s", &value) ? value : "";
}

}  // namespace

int main()
{
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::fprintf(stderr, "shell_windows: no session bus: %s\n", error->message);
        return 1;
    }
    const guint32 do_not_queue = 4;
    GVariant *owned = call(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.impl.portal.desktop.gnome", do_not_queue));
    if (owned == nullptr)
        return 1;
    g_variant_unref(owned);

    GVariant *reply = call(bus, "org.gnome.Shell.Introspect", "/org/gnome/Shell/Introspect",
                           "org.gnome.Shell.Introspect", "GetWindows", nullptr);
    if (reply == nullptr)
        return 1;
    GVariantIter *windows = nullptr;
    g_variant_get(reply, "(a{ta{sv}})", &windows);
    guint64 id = 0;
    GVariant *properties = nullptr;
    while (g_variant_iter_loop(windows, "{t@a{sv}}", &id, &properties))
        std::printf("%s\t%s\t%s\n", text(properties, "app-id"), text(properties, "wm-class"),
                    text(properties, "title"));
    g_variant_iter_free(windows);
    g_variant_unref(reply);
    return 0;
}
