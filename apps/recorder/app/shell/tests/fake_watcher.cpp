/*
 * Stands in for a panel's status-notifier watcher on the session bus. The constructor exports the
 * watcher object and asks for its well-known name. The method handler remembers the bus name and
 * path of the first item that registers, and read_item later fetches that item's properties
 * asynchronously as text. The static D-Bus callbacks reach the instance through the registration's
 * user data. The destructor gives back the name, if it was won, and the object.
 */
#include "fake_watcher.h"

#include <memory>

namespace tavrin::shell::testing {
namespace {

constexpr const char* kXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

}  // namespace

FakeWatcher::FakeWatcher() {
  // When no session bus can be reached, bus_ stays null: nothing is exported or owned, and the
  // destructor returns at once.
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus_) return;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  // The lambdas capture nothing, so unary + turns them into plain function pointers for the C
  // vtable; the instance travels as the registration's user data.
  static const GDBusInterfaceVTable vtable = {
      +[](GDBusConnection*, const char* sender, const char*, const char*, const char* method,
          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeWatcher*>(data);
        // Only the first registration is kept; later ones are still answered but change nothing.
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0 && self->sender_.empty()) {
          const char* service = nullptr;
          g_variant_get(parameters, "(&s)", &service);
          // Items pass their object path (or a bus name, then the path is the default one).
          self->sender_ = sender;
          // For example, a sender :1.42 passing :1.42 gets the default path /StatusNotifierItem,
          // while one passing /tray/0 keeps that path.
          self->path_ = service && service[0] == '/' ? service : "/StatusNotifierItem";
        }
        // Every method call, RegisterStatusNotifierHost included, is answered with an empty reply.
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      +[](GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
          gpointer) -> GVariant* {
        if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) {
          return g_variant_new_boolean(TRUE);
        }
        if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        // Any other property, RegisteredStatusNotifierItems included, reads as an empty string
        // array, even after an item has registered.
        return g_variant_new_strv(nullptr, 0);
      },
      nullptr,
      {}};
  // The introspection data names one interface, which interfaces[0] picks; the registration keeps
  // its own reference to it, so the node info can be released right after.
  registration_ = g_dbus_connection_register_object(
      bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  GError* error = nullptr;
  // Flag 4 asks the bus not to queue the request: when another watcher already holds the name, the
  // reply says so at once instead of waiting.
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply) {
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    // Any other reply, or a failed call, leaves owned_ false.
    owned_ = result == 1;  // primary owner
    g_variant_unref(reply);
  }
  g_clear_error(&error);
}

FakeWatcher::~FakeWatcher() {
  if (!bus_) return;
  // The name is released only when this instance won it, so another watcher holding it is left
  // alone.
  if (owned_) {
    GVariant* r = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReleaseName", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }
  if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
  g_object_unref(bus_);
}

void FakeWatcher::read_item(std::function<void(std::map<std::string, std::string>)> done) {
  using Done = std::function<void(std::map<std::string, std::string>)>;
  // Asks the recorded sender and path for all properties of the item interface, with a 10 s
  // timeout.
  g_dbus_connection_call(
      bus_, sender_.c_str(), path_.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
      g_variant_new("(s)", "org.kde.StatusNotifierItem"), G_VARIANT_TYPE("(a{sv})"),
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer p) {
        // The std::function reaches the completion through a raw pointer and is taken back here,
        // so it is freed whether or not the call succeeded.
        std::unique_ptr<Done> cb(static_cast<Done*>(p));
        std::map<std::string, std::string> out;
        // A failed or timed-out call still calls done, with an empty map.
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (reply) {
          GVariantIter* iter = nullptr;
          g_variant_get(reply, "(a{sv})", &iter);
          const char* key = nullptr;
          GVariant* value = nullptr;
          // g_variant_iter_loop releases the previous key and value on each turn, so neither is
          // freed by hand.
          while (g_variant_iter_loop(iter, "{&sv}", &key, &value)) {
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
              out[key] = g_variant_get_string(value, nullptr);
            } else {
              // Other types are printed without type annotations, so a boolean, for example,
              // becomes true.
              gchar* text = g_variant_print(value, FALSE);
              out[key] = text;
              g_free(text);
            }
          }
          g_variant_iter_free(iter);
          g_variant_unref(reply);
        }
        (*cb)(std::move(out));
      },
      new Done(std::move(done)));
}

}  // namespace tavrin::shell::testing
