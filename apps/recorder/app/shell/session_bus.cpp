#include "shell/session_bus.h"

#include <gio/gio.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>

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

std::string silent_text(const std::string& address) {
  return launch_refusal("session bus", address, "does not answer");
}

std::string ended_text(const std::string& address) {
  return launch_refusal("session bus", address, "ended while Tavrin started");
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

}  // namespace

void end_at_quit_signal() {
  if (const int signal = desktop::quit_signal_received()) end_by_signal(signal);
}

BusCheck check_bus(const std::string& address, const std::string& owner_of,
                   std::chrono::milliseconds bound) {
  auto check = std::make_shared<BusCheck>();
  const auto by = Clock::now() + bound;
  const bool returned = wait_bounded(
      [check, address, owner_of, bound](GCancellable* cancel) {
        GError* error = nullptr;
        // A message-bus connection answers its Hello before it is made.
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancel, &error);
        g_clear_error(&error);
        if (!bus) return;
        check->answer = BusAnswer::answers;
        if (!owner_of.empty()) {
          GVariant* reply = g_dbus_connection_call_sync(
              bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "NameHasOwner", g_variant_new("(s)", owner_of.c_str()), G_VARIANT_TYPE("(b)"),
              G_DBUS_CALL_FLAGS_NONE, static_cast<int>(bound.count()), cancel, &error);
          if (reply) {
            gboolean owned = FALSE;
            g_variant_get(reply, "(b)", &owned);
            check->name_owned = owned;
            g_variant_unref(reply);
          } else {
            check->answer = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)
                                ? BusAnswer::silent
                                : BusAnswer::gone;
          }
          g_clear_error(&error);
        }
        // Closing waits for nothing: a bus gone silent meanwhile keeps no thread.
        g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
        g_object_unref(bus);
      },
      by);
  if (!returned) return {BusAnswer::silent, false};
  return *check;
}

struct StartWatch::Impl {
  std::string address;
  // The shared connection, kept for the process's life: GLib would make another, unbounded, for
  // the next one to ask for it once the last reference went.
  GDBusConnection* bus = nullptr;
  std::atomic<bool> set_up{false};   // the start's own work is done
  std::atomic<bool> watching{true};  // the start has not ended
  std::thread thread;

  void connect();
  void watch();
};

void StartWatch::Impl::connect() {
  auto made = std::make_shared<GDBusConnection*>(nullptr);
  const bool returned = wait_bounded(
      [made](GCancellable* cancel) {
        GError* error = nullptr;
        // Made on this thread, the connection still tells the main context of its end.
        *made = g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, &error);
        g_clear_error(&error);
      },
      Clock::now() + kBusBound);
  if (!returned) fatal(silent_text(address));
  bus = *made;
  if (!bus) {
    // A bus named by the launch must serve it; without one named, the application runs alone.
    if (!address.empty()) fatal(silent_text(address));
    return;
  }
  // Its end during the start is the start's failure; afterwards that of the session, which Tavrin
  // ends with, in order, as at a TERM (what GLib's own handling does, without a word).
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_signal_connect(bus, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer p) {
                     const auto* impl = static_cast<Impl*>(p);
                     if (impl->watching.load()) fatal(ended_text(impl->address));
                     const std::string line = "tavrin-recorder: the session bus it runs on (" +
                                              impl->address + ") has ended; Tavrin ends with it\n";
                     (void)!::write(STDERR_FILENO, line.data(), line.size());
                     ::raise(SIGTERM);
                   }),
                   this);
}

void StartWatch::Impl::watch() {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancel = g_cancellable_new();
  enum class Ask { none, waiting, answered, failed };
  Ask ask = Ask::none;
  Clock::time_point asked_at{}, next_ask = Clock::now();
  bool asked_after_setup = false;
  while (watching.load()) {
    const auto now = Clock::now();
    if (ask != Ask::waiting && (now >= next_ask || (set_up.load() && !asked_after_setup))) {
      ask = Ask::waiting;
      asked_at = now;
      asked_after_setup = set_up.load();
      g_dbus_connection_call(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
          nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
          static_cast<int>(kBusBound.count()), cancel,
          +[](GObject* source, GAsyncResult* result, gpointer p) {
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            *static_cast<Ask*>(p) = reply ? Ask::answered : Ask::failed;
            if (reply) g_variant_unref(reply);
          },
          &ask);
    }
    while (g_main_context_iteration(context, FALSE)) {
    }
    if (g_dbus_connection_is_closed(bus)) fatal(ended_text(address));
    if (ask == Ask::failed) fatal(silent_text(address));
    if (ask == Ask::waiting) {
      const auto waited = Clock::now() - asked_at;
      if (waited >= kBusBound) fatal(silent_text(address));
      // Once set up, the loop takes a quit signal in order.
      if (waited >= kSlowAnswer && !set_up.load()) end_at_quit_signal();
    } else if (ask == Ask::answered) {
      // An answer to a question asked after the setup: what the setup sent was taken too.
      if (asked_after_setup) watching = false;
      ask = Ask::none;
      next_ask = asked_at + kWatchEvery;
    }
    if (watching.load()) std::this_thread::sleep_for(kTick);
  }
  g_cancellable_cancel(cancel);
  while (ask == Ask::waiting) g_main_context_iteration(context, TRUE);
  g_object_unref(cancel);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

StartWatch::StartWatch(std::string address) : impl_(std::make_unique<Impl>()) {
  impl_->address = std::move(address);
  impl_->connect();
  if (impl_->bus) impl_->thread = std::thread([impl = impl_.get()] { impl->watch(); });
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
