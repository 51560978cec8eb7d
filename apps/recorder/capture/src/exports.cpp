// The 22 C functions of the library, each with its contract in tavrin_capture.h: each one copies
// its arguments, runs the work of its module and turns the outcome into a C value. No C++
// exception passes this boundary: every body is guarded and answers the function's failure value
// instead.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "blocking.h"
#include "capture_failure.h"
#include "input_watch.h"
#include "key_store.h"
#include "lapse.h"
#include "media_jobs.h"
#include "platform.h"
#include "recorder.h"
#include "tavrin/base/text.h"
#include "tavrin_capture.h"
#include "window_list.h"

namespace {

using namespace tavrin::capture;

// The caller's text as our own valid UTF-8 (invalid sequences replaced, never refused).
std::string copy_text(const char* text) {
  return tavrin::lossy_utf8(text);
}

// A malloc'd copy for the caller, released with tavrin_string_free; NULL when memory is short.
char* give_string(const std::string& text) {
  return ::strdup(text.c_str());
}

// The result code of work that blocks its caller: its own code once it has run, TAVRIN_FAILED
// when it could not be run or threw. `work` owns copies of its arguments.
template <typename Work>
std::int32_t blocking_result(Work&& work) {
  try {
    return run_blocking<std::int32_t>(
        TAVRIN_FAILED, [work = std::forward<Work>(work)] { return result_code(work()); });
  } catch (...) {
    return TAVRIN_FAILED;
  }
}

}  // namespace

extern "C" {

int32_t tavrin_screen_access_granted(void) {
  try {
    return platform::screen_access_granted() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int32_t tavrin_request_screen_access(void) {
  try {
    // The platform has no prompt: asking is checking again.
    return run_blocking<std::int32_t>(1, [] { return platform::screen_access_granted() ? 0 : 1; });
  } catch (...) {
    return 1;
  }
}

int32_t tavrin_input_access_granted(void) {
  try {
    return platform::input_access_granted() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int32_t tavrin_request_input_access(void) {
  try {
    return platform::input_access_granted() ? 0 : 1;
  } catch (...) {
    return 1;
  }
}

char* tavrin_list_windows(void) {
  try {
    std::optional<std::string> listed = run_blocking<std::optional<std::string>>(
        std::nullopt, [] { return std::optional<std::string>(list_windows_json()); });
    return listed ? give_string(*listed) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

int32_t tavrin_capture_start(uint32_t window_id, const char* path, int32_t microphone,
                             int32_t system_audio, int32_t shows_cursor) {
  if (!path) return TAVRIN_FAILED;
  return blocking_result([window_id, path = copy_text(path), microphone = microphone != 0,
                          system_audio = system_audio != 0, shows_cursor = shows_cursor != 0] {
    return Recorder::shared().begin(window_id, path, microphone, system_audio, shows_cursor);
  });
}

int32_t tavrin_capture_set_paused(int32_t paused) {
  try {
    return Recorder::shared().set_paused(paused != 0) ? TAVRIN_OK : TAVRIN_FAILED;
  } catch (...) {
    return TAVRIN_FAILED;
  }
}

int32_t tavrin_capture_stop(void) {
  try {
    run_blocking<bool>(false, [] {
      Recorder::shared().end();
      return true;
    });
  } catch (...) {
  }
  return TAVRIN_OK;
}

int32_t tavrin_capture_active(void) {
  try {
    return Recorder::shared().active() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

void tavrin_capture_set_quality(int32_t saver) {
  try {
    Recorder::shared().set_quality(saver != 0);
  } catch (...) {
  }
}

char* tavrin_capture_preview(void) {
  try {
    std::optional<std::string> picture = Recorder::shared().frames().poll();
    return picture ? give_string(*picture) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

int32_t tavrin_make_timelapse(const char* sources, const char* destination) {
  if (!sources || !destination) return TAVRIN_FAILED;
  return blocking_result([sources = copy_text(sources), destination = copy_text(destination)] {
    return make_timelapse(sources, destination);
  });
}

int32_t tavrin_remux_at_times(const char* source, const char* times, const char* destination) {
  if (!source || !times || !destination) return TAVRIN_FAILED;
  return blocking_result(
      [source = copy_text(source), times = copy_text(times), destination = copy_text(destination)] {
        return remux_at_times(source, times, destination);
      });
}

int32_t tavrin_encode_at_times(const char* sources, const char* times, const char* destination) {
  if (!sources || !times || !destination) return TAVRIN_FAILED;
  return blocking_result([sources = copy_text(sources), times = copy_text(times),
                          destination = copy_text(destination)] {
    return encode_at_times(sources, times, destination);
  });
}

void tavrin_lapse_progress(uint64_t* done, uint64_t* total, uint64_t* written) {
  try {
    const LapseMeter::Counters counters = LapseMeter::shared().read();
    if (done) *done = counters.done;
    if (total) *total = counters.total;
    if (written) *written = counters.written;
  } catch (...) {
  }
}

void tavrin_ai_watch_start(void) {
  try {
    AiWatch::shared().start();
  } catch (...) {
  }
}

void tavrin_ai_watch_set_paused(int32_t paused) {
  try {
    AiWatch::shared().set_paused(paused != 0);
  } catch (...) {
  }
}

char* tavrin_ai_watch_finish(void) {
  try {
    return give_string(AiWatch::shared().finish());
  } catch (...) {
    return nullptr;
  }
}

char* tavrin_seal_public_key(void) {
  try {
    std::optional<std::string> text = recorder_seal::public_key_spki(device_key_store());
    return text ? give_string(*text) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

int32_t tavrin_seal_sign(const uint8_t* data, int32_t len, uint8_t* out, int32_t out_cap) {
  if (!data || !out || len < 1 || len > 8192 || out_cap < 64) return -1;
  try {
    std::optional<recorder_seal::Signature> signature =
        recorder_seal::sign(device_key_store(), {data, static_cast<std::size_t>(len)});
    if (!signature) return -1;
    std::memcpy(out, signature->data(), signature->size());
    return 64;
  } catch (...) {
    return -1;
  }
}

int32_t tavrin_seal_verify(const uint8_t* msg, int32_t msg_len, const uint8_t* sig,
                           int32_t sig_len) {
  if (!msg || !sig || msg_len != 32 || sig_len != 64) return 0;
  try {
    return recorder_seal::verifies(device_key_store(), {msg, 32}, {sig, 64}) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

void tavrin_string_free(char* s) {
  std::free(s);
}

}  // extern "C"
