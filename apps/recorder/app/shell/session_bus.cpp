#include "shell/session_bus.h"

#include <gio/gio.h>
#include <pthread.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/instance.h"
#include "shell/startup.h"
#include "tavrin/desktop/app.h"

namespace tavrin::shell {

namespace {

using Clock = std::chrono::steady_clock;

// How often the watch asks the bus, and how long an answer may take before a quit signal that came
// meanwhile no longer waits for it.
constexpr auto kWatchEvery = std::chrono::seconds(1);
constexpr auto kSlowAnswer = std::chrono::seconds(1);
constexpr auto kTick = std::chrono::milliseconds(50);

[[noreturn]] void end_by_signal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  _exit(128 + signal);
}

constexpr const char* kSessionBus = "session bus";
constexpr const char* kAccessibilityBus = "accessibility bus";

std::string silent_text(const char* what, const std::string& address) {
  return launch_refusal(what, address, "does not answer");
}

std::string ended_text(const char* what, const std::string& address) {
  return launch_refusal(what, address, "ended while Tavrin started");
}

// Runs `work` (a blocking GIO call, given a cancellable) on a thread of its own and waits until it
// has returned: false once `by` has passed (it is cancelled, and ends on its own; what it writes
// must be shared with it). A quit signal meanwhile ends the process.
bool wait_bounded(std::function<void(GCancellable*)> work, Clock::time_point by) {
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
  };
  auto done = std::make_shared<Done>();
  GCancellable* cancel = g_cancellable_new();
  std::thread([done, work = std::move(work), cancel = g_object_ref(cancel)] {
    work(G_CANCELLABLE(cancel));
    g_object_unref(cancel);
    std::lock_guard lock(done->mutex);
    done->returned = true;
    done->changed.notify_all();
  }).detach();
  std::unique_lock lock(done->mutex);
  while (!done->returned && Clock::now() < by) {
    end_at_quit_signal();
    done->changed.wait_for(lock, std::min<Clock::duration>(kTick, by - Clock::now()));
  }
  const bool returned = done->returned;
  if (!returned) g_cancellable_cancel(cancel);
  g_object_unref(cancel);
  return returned;
}

// A message-bus connection of its own to `address`, made within `bound`; none when it fails or
// does not answer meanwhile (`answered` says which).
GDBusConnection* connect_bounded(const std::string& address, std::chrono::milliseconds bound,
                                 bool& answered) {
  auto made = std::make_shared<GDBusConnection*>(nullptr);
  answered = wait_bounded(
      [made, address](GCancellable* cancel) {
        *made = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancel, nullptr);
      },
      Clock::now() + bound);
  return answered ? *made : nullptr;
}

}  // namespace

void end_at_quit_signal() {
  if (const int signal = desktop::quit_signal_received()) end_by_signal(signal);
}

BusCheck check_bus(const std::string& address, const std::string& owner_of,
                   std::chrono::milliseconds bound) {
  bool answered = false;
  GDBusConnection* bus = connect_bounded(address, bound, answered);
  if (!bus) return {answered ? BusAnswer::gone : BusAnswer::silent, false};
  BusCheck check{BusAnswer::answers, false};
  if (!owner_of.empty()) {
    auto asked = std::make_shared<BusCheck>(BusCheck{BusAnswer::gone, false});
    const bool returned = wait_bounded(
        [bus = G_DBUS_CONNECTION(g_object_ref(bus)), asked, owner_of, bound](GCancellable* cancel) {
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_sync(
              bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "NameHasOwner", g_variant_new("(s)", owner_of.c_str()), G_VARIANT_TYPE("(b)"),
              G_DBUS_CALL_FLAGS_NONE, static_cast<int>(bound.count()), cancel, &error);
          if (reply) {
            gboolean owned = FALSE;
            g_variant_get(reply, "(b)", &owned);
            *asked = {BusAnswer::answers, owned != FALSE};
            g_variant_unref(reply);
          } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
            asked->answer = BusAnswer::silent;
          }
          g_clear_error(&error);
          g_object_unref(bus);
        },
        Clock::now() + bound);
    // Past the bound the call may still write its answer: it is not read.
    check = returned ? *asked : BusCheck{BusAnswer::silent, false};
  }
  // Closing waits for nothing: a bus gone silent meanwhile keeps no thread.
  g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
  g_object_unref(bus);
  return check;
}

namespace {

// Whether GTK's accessibility bridge starts in this process: unless NO_AT_BRIDGE is "1".
bool bridge_starts() {
  const char* off = std::getenv("NO_AT_BRIDGE");
  return !off || std::string_view(off) != "1";
}

// The accessibility bus's address as the bridge finds it published on the display (the root
// window's AT_SPI_BUS); empty when it is not.
std::string accessibility_bus_on_display() {
  xcb_connection_t* display = xcb_connect(nullptr, nullptr);
  std::string address;
  if (xcb_connection_has_error(display) == 0) {
    const char kName[] = "AT_SPI_BUS";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        display, xcb_intern_atom(display, 1, sizeof kName - 1, kName), nullptr);
    if (atom && atom->atom != XCB_ATOM_NONE) {
      const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(display)).data->root;
      xcb_get_property_reply_t* property = xcb_get_property_reply(
          display, xcb_get_property(display, 0, root, atom->atom, XCB_ATOM_STRING, 0, 1024),
          nullptr);
      if (property) {
        address.assign(static_cast<const char*>(xcb_get_property_value(property)),
                       xcb_get_property_value_length(property));
        free(property);
      }
    }
    free(atom);
  }
  xcb_disconnect(display);
  return address;
}

}  // namespace

struct StartWatch::Impl {
  // A bus the start waits on, and its connection: the session bus's is the shared one, kept for
  // the process's life (GLib would make another, unbounded, for the next one to ask for it once
  // the last reference went).
  struct Watched {
    const char* what;
    std::string address;
    GDBusConnection* bus = nullptr;
    enum class Ask { none, waiting, answered, failed } ask = Ask::none;
    Clock::time_point asked_at{}, next_ask{};
    bool asked_after_setup = false;
  };
  std::vector<Watched> buses;
  std::atomic<bool> set_up{false};   // the start's own work is done
  std::atomic<bool> watching{true};  // the start has not ended
  std::thread thread;

  void connect(const std::string& address);
  void connect_accessibility_bus(GDBusConnection* session, const std::string& session_address);
  void watch();
  // One round over `watched`: asks it when it is time, and ends the process when it failed.
  // Whether it has answered a question asked after the setup.
  bool look_at(Watched& watched, GMainContext* context, GCancellable* cancel);
};

void StartWatch::Impl::connect(const std::string& address) {
  auto made = std::make_shared<GDBusConnection*>(nullptr);
  const bool returned = wait_bounded(
      [made](GCancellable* cancel) {
        // Made on this thread, the connection still tells the main context of its end.
        *made = g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, nullptr);
      },
      Clock::now() + kBusBound);
  if (!returned) fatal(silent_text(kSessionBus, address));
  GDBusConnection* session = *made;
  if (!session) {
    // A bus named by the launch must serve it; without one named, the application runs alone.
    if (!address.empty()) fatal(silent_text(kSessionBus, address));
    return;
  }
  buses.push_back({kSessionBus, address, session});
  // Its end during the start is the start's failure; afterwards that of the session, which Tavrin
  // ends with, in order, as at a TERM (what GLib's own handling does, without a word).
  g_dbus_connection_set_exit_on_close(session, FALSE);
  g_signal_connect(session, "closed",
                   G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer p) {
                     const auto* impl = static_cast<Impl*>(p);
                     const std::string& address = impl->buses.front().address;
                     if (impl->watching.load()) fatal(ended_text(kSessionBus, address));
                     const std::string line = "tavrin-recorder: the session bus it runs on (" +
                                              address + ") has ended; Tavrin ends with it\n";
                     (void)!::write(STDERR_FILENO, line.data(), line.size());
                     ::raise(SIGTERM);
                   }),
                   this);
  if (bridge_starts()) connect_accessibility_bus(session, address);
}

// GTK's accessibility bridge connects to the accessibility bus as the start sets GTK up, and waits
// on it there without a bound of its own: it is found as the bridge finds it (the environment, the
// display, the session bus's accessibility service) and watched like the session bus.
void StartWatch::Impl::connect_accessibility_bus(GDBusConnection* session,
                                                 const std::string& session_address) {
  std::string address;
  if (const char* given = std::getenv("AT_SPI_BUS_ADDRESS"); given && *given) address = given;
  if (address.empty()) address = accessibility_bus_on_display();
  if (address.empty()) {
    auto found = std::make_shared<std::string>();
    const bool returned = wait_bounded(
        [session, found](GCancellable* cancel) {
          GVariant* reply = g_dbus_connection_call_sync(
              session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
              G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, static_cast<int>(kBusBound.count()),
              cancel, nullptr);
          if (!reply) return;
          const gchar* text = nullptr;
          g_variant_get(reply, "(&s)", &text);
          *found = text;
          g_variant_unref(reply);
        },
        Clock::now() + kBusBound);
    if (!returned) fatal(silent_text(kSessionBus, session_address));
    // No accessibility service on the session bus: the bridge does without it.
    address = *found;
  }
  if (address.empty()) return;
  bool answered = false;
  GDBusConnection* bus = connect_bounded(address, kBusBound, answered);
  if (!bus) fatal(silent_text(kAccessibilityBus, address));
  buses.push_back({kAccessibilityBus, address, bus});
}

bool StartWatch::Impl::look_at(Watched& watched, GMainContext* context, GCancellable* cancel) {
  using Ask = Watched::Ask;
  const auto now = Clock::now();
  if (watched.ask != Ask::waiting &&
      (now >= watched.next_ask || (set_up.load() && !watched.asked_after_setup))) {
    watched.ask = Ask::waiting;
    watched.asked_at = now;
    watched.asked_after_setup = set_up.load();
    g_dbus_connection_call(
        watched.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(kBusBound.count()), cancel,
        +[](GObject* source, GAsyncResult* result, gpointer p) {
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          *static_cast<Ask*>(p) = reply ? Ask::answered : Ask::failed;
          if (reply) g_variant_unref(reply);
        },
        &watched.ask);
  }
  while (g_main_context_iteration(context, FALSE)) {
  }
  if (g_dbus_connection_is_closed(watched.bus)) fatal(ended_text(watched.what, watched.address));
  if (watched.ask == Ask::failed) fatal(silent_text(watched.what, watched.address));
  if (watched.ask == Ask::waiting) {
    const auto waited = Clock::now() - watched.asked_at;
    if (waited >= kBusBound) fatal(silent_text(watched.what, watched.address));
    // Once set up, the loop takes a quit signal in order.
    if (waited >= kSlowAnswer && !set_up.load()) end_at_quit_signal();
    return false;
  }
  if (watched.ask == Ask::answered) {
    watched.ask = Ask::none;
    watched.next_ask = watched.asked_at + kWatchEvery;
    // An answer to a question asked after the setup: what the setup sent was taken too.
    return watched.asked_after_setup;
  }
  return false;
}

void StartWatch::Impl::watch() {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancel = g_cancellable_new();
  std::vector<bool> done(buses.size(), false);
  while (watching.load()) {
    bool all_done = true;
    for (std::size_t i = 0; i < buses.size(); ++i) {
      if (!done[i]) done[i] = look_at(buses[i], context, cancel);
      all_done = all_done && done[i];
    }
    if (all_done) break;
    std::this_thread::sleep_for(kTick);
  }
  watching = false;
  g_cancellable_cancel(cancel);
  for (auto& watched : buses) {
    while (watched.ask == Watched::Ask::waiting) g_main_context_iteration(context, TRUE);
  }
  g_object_unref(cancel);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  // The bridge keeps its own connection; this one only watched.
  for (std::size_t i = 1; i < buses.size(); ++i) {
    g_dbus_connection_close(buses[i].bus, nullptr, nullptr, nullptr);
    g_object_unref(buses[i].bus);
  }
}

StartWatch::StartWatch(std::string address) : impl_(std::make_unique<Impl>()) {
  impl_->connect(address);
  if (!impl_->buses.empty()) impl_->thread = std::thread([impl = impl_.get()] { impl->watch(); });
}

StartWatch::~StartWatch() {
  stop();
}

void StartWatch::set_up() {
  impl_->set_up = true;
}

void StartWatch::stop() {
  impl_->watching = false;
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace tavrin::shell
