#include "recording/timelapse.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <thread>

#include "media/lapse_rules.h"
#include "tavrin/base/text.h"

namespace tavrin::recording {

namespace {

constexpr double kFallbackRate = 15;
constexpr std::size_t kKeyFrameMinimum = 8;
constexpr double kMergeDistance = 0.04;
constexpr std::int64_t kMaxFramesPerTake = 2700;
constexpr std::uint64_t kThinningSteps[] = {1, 2, 4, 8, 16, 32, 64};
constexpr auto kProgressPeriod = std::chrono::milliseconds(200);

// A non-negative double as an unsigned count, saturating (a plain conversion of a value beyond
// the range would be undefined).
std::uint64_t saturating_count(double value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// The key-frame time nearest to t in an ascending list (the earlier of two equally near).
double nearest_key_frame(const std::vector<double>& keys, double t) {
  const auto after = std::lower_bound(keys.begin(), keys.end(), t);
  if (after == keys.begin()) return *after;
  if (after == keys.end()) return keys.back();
  const double before = *(after - 1);
  return (t - before) <= (*after - t) ? before : *after;
}

std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<std::uint64_t>(size);
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Every step-th of the comma-separated times, starting with the first.
std::string thinned(std::string_view times, std::uint64_t step) {
  std::string out;
  std::uint64_t index = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = times.find(',', start);
    if (index % step == 0) {
      if (index > 0) out += ',';
      out += times.substr(start, end == std::string_view::npos ? end : end - start);
    }
    ++index;
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// The path as the library reads it: UTF-8 with invalid sequences replaced. A path the texts
// cannot carry (a NUL byte, or a line feed that would split it into two) is refused.
std::optional<std::string> path_text(const std::filesystem::path& path) {
  std::string text = lossy_utf8(path.native());
  if (text.find('\0') != std::string::npos || text.find('\n') != std::string::npos) {
    return std::nullopt;
  }
  return text;
}

}  // namespace

std::optional<std::string> plan_timelapse(
    const std::vector<std::optional<media::Mp4Facts>>& takes) {
  struct Weighed {
    double duration = 0;
    double rate = kFallbackRate;
    double weight = 0;
  };
  std::vector<Weighed> weighed;
  double total_weight = 0;
  double total_seconds = 0;
  for (const auto& facts : takes) {
    if (!facts) return std::nullopt;
    Weighed w;
    const double d = facts->duration;
    const bool counts = std::isfinite(d) && d > 0;
    w.duration = d;
    w.rate = std::isfinite(facts->frame_rate) && facts->frame_rate >= 1 ? facts->frame_rate
                                                                        : kFallbackRate;
    if (counts) {
      const double product = d * w.rate;
      if (product != 0 && !std::isinf(product)) w.weight = product;
      total_seconds += d;
    }
    total_weight += w.weight;
    weighed.push_back(w);
  }
  if (!(total_weight > 0)) return std::nullopt;

  const std::int64_t budget = std::isfinite(total_seconds) && total_seconds > 0
                                  ? media::timelapse_output_frames(total_seconds)
                                  : 1;
  std::uint64_t stride = 1;
  if (!std::isinf(total_weight) && budget != 0) {
    stride = std::max<std::uint64_t>(
        1, saturating_count(std::ceil(total_weight / static_cast<double>(budget))));
  }

  std::vector<std::uint64_t> frames;
  for (std::size_t i = 0; i < takes.size(); ++i) {
    frames.push_back(saturating_count(std::round(weighed[i].weight)));
    if (frames[i] > 0 && !takes[i]->all_sync &&
        takes[i]->key_frame_times.size() < kKeyFrameMinimum) {
      return std::nullopt;
    }
  }

  std::vector<std::string> lines;
  bool any_frames = false;
  for (std::size_t i = 0; i < takes.size(); ++i) {
    std::string line;
    if (frames[i] > 0) {
      any_frames = true;
      const Weighed& w = weighed[i];
      const double exact = std::ceil(w.duration * w.rate / static_cast<double>(stride));
      const auto k =
          static_cast<std::int64_t>(std::clamp(exact, 1.0, static_cast<double>(kMaxFramesPerTake)));
      const double last = std::max(w.duration - 1 / w.rate, 0.0);
      std::vector<double> times;
      for (std::int64_t j = 0; j < k; ++j) {
        times.push_back(
            std::min((static_cast<double>(j) + 0.5) * static_cast<double>(stride) / w.rate, last));
      }
      if (!takes[i]->all_sync) {
        // Only key frames can be copied out: each time moves to the nearest one, and one key
        // frame is used once.
        const auto& keys = takes[i]->key_frame_times;
        if (keys.empty()) return std::nullopt;
        std::vector<double> snapped;
        for (double t : times) {
          const double key = nearest_key_frame(keys, t);
          if (!snapped.empty() && std::fabs(key - snapped.back()) <= kMergeDistance) continue;
          snapped.push_back(key);
        }
        if (snapped.empty() || (snapped.size() == 1 && k > 1)) return std::nullopt;
        times = std::move(snapped);
      }
      for (std::size_t j = 0; j < times.size(); ++j) {
        if (j) line += ',';
        line += format_fixed(times[j], 3);
      }
    }
    lines.push_back(std::move(line));
  }
  if (!any_frames) return std::nullopt;
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return text;
}

std::int32_t timelapse_worker(const LapseApi& api, const std::string& sources,
                              const std::optional<std::string>& times,
                              const std::string& destination,
                              const std::filesystem::path& destination_path) {
  if (!times) return api.make_timelapse(sources.c_str(), destination.c_str());
  if (sources.find('\n') == std::string::npos) {
    // One take: its key frames copied as they are, fewer of them while the file is too large.
    for (const std::uint64_t step : kThinningSteps) {
      const std::string chosen = thinned(*times, step);
      const std::int32_t code =
          api.remux_at_times(sources.c_str(), chosen.c_str(), destination.c_str());
      if (code != 0) {
        remove_quietly(destination_path);
        break;
      }
      std::error_code error;
      const auto size = std::filesystem::file_size(destination_path, error);
      if (error || size <= kLapseSizeLimit) return 0;
      remove_quietly(destination_path);
    }
  }
  std::int32_t code = api.encode_at_times(sources.c_str(), times->c_str(), destination.c_str());
  if (code != 0) {
    remove_quietly(destination_path);
    code = api.make_timelapse(sources.c_str(), destination.c_str());
  }
  return code;
}

std::expected<std::uint64_t, std::string> build_timelapse(
    const std::vector<std::filesystem::path>& takes, const std::filesystem::path& output,
    const ProgressSink& progress, const LapseApi& api) {
  const auto fail = [] { return std::unexpected(std::string(kLapseBuildError)); };
  std::string sources;
  for (std::size_t i = 0; i < takes.size(); ++i) {
    auto text = path_text(takes[i]);
    if (!text) return fail();
    if (i) sources += '\n';
    sources += *text;
  }
  auto destination = path_text(output);
  if (!destination) return fail();

  std::vector<std::optional<media::Mp4Facts>> facts;
  for (const auto& take : takes) facts.push_back(media::read_mp4_facts(take));
  std::optional<std::string> times = plan_timelapse(facts);
  if (times && times->find('\0') != std::string::npos) times.reset();

  // The worker is detached: it owns its job, and the promise is its only link back. A worker that
  // dies without a result breaks the promise.
  auto promise = std::make_shared<std::promise<std::int32_t>>();
  std::future<std::int32_t> result = promise->get_future();
  try {
    std::thread([promise, api, sources, times, destination = *destination, output] {
      std::int32_t code = 4;
      try {
        code = timelapse_worker(api, sources, times, destination, output);
      } catch (...) {
        return;
      }
      promise->set_value(code);
    }).detach();
  } catch (...) {
    return fail();
  }
  promise.reset();

  std::uint64_t last_written = 0;
  for (;;) {
    const auto deadline = std::chrono::steady_clock::now() + kProgressPeriod;
    if (result.wait_until(deadline) == std::future_status::ready) break;
    std::uint64_t done = 0, total = 0, written = 0;
    api.lapse_progress(&done, &total, &written);
    emit_recorder_progress(progress, ProgressPhase::lapse, done, total, file_size_or_zero(output),
                           written / 15);
    last_written = written;
  }
  std::int32_t code;
  try {
    code = result.get();
  } catch (...) {
    return fail();  // the worker died: its output is left as it is
  }
  if (code != 0) {
    remove_quietly(output);
    return fail();
  }
  std::uint64_t done = 0, total = 0, written = 0;
  api.lapse_progress(&done, &total, &written);
  const std::uint64_t full = std::max(done, total);
  const std::uint64_t frames = std::max(written, last_written);
  emit_recorder_progress(progress, ProgressPhase::lapse, full, full, file_size_or_zero(output),
                         frames / 15);
  return frames / 15;
}

std::string lapse_build_error(const std::error_code&) {
  return std::string(kLapseBuildError);
}

}  // namespace tavrin::recording
