// The 22 C functions of the library, each with its contract in tavrin_capture.h: each one copies
// its arguments, runs the work of its module and turns the outcome into a C value. No C++
// exception passes this boundary: every body is guarded and answers the function's failure value
// instead.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>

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

// A path argument's bytes, from the text form the caller gives it (one path a line in a list:
// the form never turns an escape into a line feed).
std::string path_of(const std::string& text) {
  return tavrin::path_from_text(text);
}

// A malloc'd copy for the caller, released with tavrin_string_free; NULL when memory is short.
char* give_string(const std::string& text) {
  return ::strdup(text.c_str());
}

// The result code of a job that blocks its caller, run with the library's own copies of the
// caller's texts: TAVRIN_FAILED at once when a text is NULL (nothing is started), and when the
// job could not be run or threw. The copies are made inside the guard, so not even a failed
// allocation leaves through the C boundary.
template <typename Job, typename... Texts>
std::int32_t blocking_job(Job job, Texts... texts) {
  if ((!texts || ...)) return TAVRIN_FAILED;
  try {
    return run_blocking<std::int32_t>(TAVRIN_FAILED,
                                      [job, copies = std::tuple(copy_text(texts)...)] {
                                        return result_code(std::apply(job, copies));
                                      });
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
  const bool with_microphone = microphone != 0;
  const bool with_system_audio = system_audio != 0;
  const bool with_cursor = shows_cursor != 0;
  return blocking_job(
      [=](const std::string& take) {
        return Recorder::shared().begin(window_id, path_of(take), with_microphone,
                                        with_system_audio, with_cursor);
      },
      path);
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
  return blocking_job(
      [](const std::string& sources, const std::string& destination) {
        return make_timelapse(path_of(sources), path_of(destination));
      },
      sources, destination);
}

int32_t tavrin_remux_at_times(const char* source, const char* times, const char* destination) {
  return blocking_job(
      [](const std::string& source, const std::string& times, const std::string& destination) {
        return remux_at_times(path_of(source), times, path_of(destination));
      },
      source, times, destination);
}

int32_t tavrin_encode_at_times(const char* sources, const char* times, const char* destination) {
  return blocking_job(
      [](const std::string& sources, const std::string& times, const std::string& destination) {
        return encode_at_times(path_of(sources), times, path_of(destination));
      },
      sources, times, destination);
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
