#include "blocking.h"

#include <glib.h>
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

namespace tavrin::capture {
namespace {

struct Completion {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;

  void finish() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    changed.notify_all();
  }
  bool is_done() {
    std::lock_guard lock(mutex);
    return done;
  }
  void wait() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return done; });
  }
};

struct SourceDeleter {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using SourcePtr = std::unique_ptr<GSource, SourceDeleter>;

// Whether the calling thread is the one that should keep GLib's default context turning: the
// thread that owns it right now (a GTK main loop dispatching into us, wherever it runs), or the
// process's main thread when nobody owns it yet (a call made before the loop runs, or a program
// without a loop). A thread that owns nothing and is not the main thread just waits.
bool is_main_loop_thread(GMainContext* context) {
  if (g_main_context_is_owner(context)) return true;
  return gettid() == getpid();
}

}  // namespace

bool run_on_helper_and_wait(std::function<void()> work) {
  auto completion = std::make_shared<Completion>();
  GMainContext* context = g_main_context_default();
  try {
    std::thread helper([completion, context, work = std::move(work)] {
      pthread_setname_np(pthread_self(), "tavrin-call");
      work();
      completion->finish();
      // Ends a main-context iteration that is blocked in poll at once instead of at the next
      // 50 ms slice. The wake-up is remembered, so it cannot be lost between the caller's check
      // and its next iteration.
      g_main_context_wakeup(context);
    });
    helper.detach();
  } catch (...) {
    return false;
  }

  if (completion->is_done()) return true;
  if (is_main_loop_thread(context) && g_main_context_acquire(context)) {
    // One timer that fires every 50 ms bounds each iteration, so the caller checks for the end
    // of the work at least that often even when nothing else happens on the context.
    SourcePtr slice(g_timeout_source_new(50));
    g_source_set_callback(
        slice.get(), [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(slice.get(), context);
    while (!completion->is_done()) g_main_context_iteration(context, TRUE);
    slice.reset();
    g_main_context_release(context);
  } else {
    completion->wait();
  }
  return true;
}

}  // namespace tavrin::capture
