/*
 * Plans, builds and keeps time-lapse files made by the capture library from recorded takes.
 * plan_timelapse turns each take's MP4 facts into sample times, one line of comma-separated
 * seconds per take. build_timelapse hands that plan and the takes' path texts to timelapse_worker
 * on a detached thread, which tries copying key frames, then encoding, then the library's own
 * sampling, while the caller polls the library's counters for progress reports. build_in_place and
 * copy_in_place write under a temporary name beside the target and move it into place only once
 * complete. prepare_recording_timelapse keeps one upload copy per take, and prepare_timelapse_job
 * keeps one time-lapse per artwork folder with a JSON note naming its takes; each reuses its file
 * only while it is still current.
 */
#include "recording/timelapse.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <thread>

#include "library/library.h"
#include "library/take_facts.h"
#include "media/lapse_rules.h"
#include "tavrin/base/files.h"
#include "tavrin/base/json.h"
#include "tavrin/base/text.h"

namespace tavrin::recording {

namespace {

// Rate assumed for a take whose frame rate is not finite or is below 1.
constexpr double kFallbackRate = 15;
// The capture library writes time-lapses at this many frames per second.
constexpr std::uint64_t kLapseFramesPerSecond = 15;
// A take that yields frames but is not all sync frames needs at least this many key frame times,
// or there is no plan at all.
constexpr std::size_t kKeyFrameMinimum = 8;
// Seconds within which a snapped key frame counts as the one kept before it and is dropped.
constexpr double kMergeDistance = 0.04;
// Upper bound on the sample times of one take, whatever its length and the stride.
constexpr std::int64_t kMaxFramesPerTake = 2700;
// Each step keeps every step-th time of a single take's plan, so the last keeps one in 64.
constexpr std::uint64_t kThinningSteps[] = {1, 2, 4, 8, 16, 32, 64};
// How long the caller waits on the worker between progress reports.
constexpr auto kProgressPeriod = std::chrono::milliseconds(200);

// A non-negative double as an unsigned count, saturating (a plain conversion of a value beyond
// the range would be undefined).
std::uint64_t saturating_count(double value) {
  // The negated comparison also sends NaN to 0, along with zero and negatives.
  if (!(value > 0)) return 0;
  // 2^64 is the first double beyond the uint64 range; it and anything larger saturate.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// The key-frame time nearest to t in an ascending list (the earlier of two equally near).
double nearest_key_frame(const std::vector<double>& keys, double t) {
  // Precondition: keys is non-empty, which the caller checks before snapping.
  const auto after = std::lower_bound(keys.begin(), keys.end(), t);
  if (after == keys.begin()) return *after;
  if (after == keys.end()) return keys.back();
  const double before = *(after - 1);
  // The <= hands a tie to the earlier key: keys 0 and 1 with t = 0.5 give 0.
  return (t - before) <= (*after - t) ? before : *after;
}

// Any failure, including a path that does not exist, is ignored.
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
    // Example: "0.1,0.2,0.3,0.4,0.5" with step 2 keeps indexes 0, 2 and 4, giving "0.1,0.3,0.5";
    // step 1 returns the text unchanged.
    if (index % step == 0) {
      if (index > 0) out += ',';
      out += times.substr(start, end == std::string_view::npos ? end : end - start);
    }
    ++index;
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// The path as the library reads it: its text form, which the library turns back into the path's
// bytes. A path the texts cannot carry (a NUL byte, or a line feed that would split it into two)
// is refused.
std::optional<std::string> job_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  // Sources are joined with line feeds and each text reaches the library as a C string, so either
  // byte would cut the path or split it in two.
  if (bytes.find('\0') != std::string::npos || bytes.find('\n') != std::string::npos) {
    return std::nullopt;
  }
  return library::path_text(path);
}

}  // namespace

// Each take's weight is its duration times its rate; the output budget for all seconds gives one
// stride shared by every take, and each take samples the middle of every run of stride frames. Any
// unreadable take refuses the plan.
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
    // Zero, negative, infinite or NaN durations give no weight and add no seconds.
    const bool counts = std::isfinite(d) && d > 0;
    w.duration = d;
    w.rate = std::isfinite(facts->frame_rate) && facts->frame_rate >= 1 ? facts->frame_rate
                                                                        : kFallbackRate;
    if (counts) {
      const double product = d * w.rate;
      // A product that overflows to infinity leaves the weight at 0, so the take is planned as
      // having no frames.
      if (product != 0 && !std::isinf(product)) w.weight = product;
      total_seconds += d;
    }
    total_weight += w.weight;
    weighed.push_back(w);
  }
  // Also the answer when there are no takes at all.
  if (!(total_weight > 0)) return std::nullopt;

  // Example: 300 s at 15 fps weighs 4500; with a budget of 450 frames the stride is ceil(4500 /
  // 450) = 10.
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
    // Rounded: a take of 0.5 s at 15 fps weighs 7.5 and counts 8 frames.
    frames.push_back(saturating_count(std::round(weighed[i].weight)));
    // Checked for every take before any line is built, so one take with too few key frames refuses
    // the whole plan.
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
      // Start time of the last frame: 0.5 s at 15 fps gives 0.433, so the eighth sample, 7.5 / 15
      // = 0.5, is held at 0.433 and repeats.
      const double last = std::max(w.duration - 1 / w.rate, 0.0);
      std::vector<double> times;
      for (std::int64_t j = 0; j < k; ++j) {
        // (j + 0.5) × stride / rate is the middle of run j: with stride 10 at 15 fps, 0.333,
        // 1.000, 1.667.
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
          // Compared only with the time kept last: with a key frame each second, 1.667 and 2.333
          // both snap to 2, which is kept once.
          if (!snapped.empty() && std::fabs(key - snapped.back()) <= kMergeDistance) continue;
          snapped.push_back(key);
        }
        // Samples that collapse onto a single key frame while more than one was wanted refuse the
        // plan.
        if (snapped.empty() || (snapped.size() == 1 && k > 1)) return std::nullopt;
        times = std::move(snapped);
      }
      for (std::size_t j = 0; j < times.size(); ++j) {
        if (j) line += ',';
        line += format_fixed(times[j], 3);
      }
    }
    // A take without frames still gets an empty line, so line i stays paired with take i.
    lines.push_back(std::move(line));
  }
  // Possible although the total weight is positive: a weight below 0.5 rounds to no frames.
  if (!any_frames) return std::nullopt;
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return text;
}

// Returns the library's code, 0 on success. destination is the text the library reads;
// destination_path names the same file for size checks and removal. Without a plan only sampling
// runs; one take is copied at key frames, thinned until it fits the upload limit; then encoding at
// the planned times, then sampling.
std::int32_t timelapse_worker(const LapseApi& api, const std::string& sources,
                              const std::optional<std::string>& times,
                              const std::string& destination,
                              const std::filesystem::path& destination_path) {
  if (!times) return api.make_timelapse(sources.c_str(), destination.c_str());
  // A line feed means several takes, which skip copying and go straight to encoding.
  if (sources.find('\n') == std::string::npos) {
    // One take: its key frames copied as they are, fewer of them while the file is too large.
    for (const std::uint64_t step : kThinningSteps) {
      const std::string chosen = thinned(*times, step);
      const std::int32_t code =
          api.remux_at_times(sources.c_str(), chosen.c_str(), destination.c_str());
      if (code != 0) {
        // A failed copy stops the thinning and moves on to encoding.
        remove_quietly(destination_path);
        break;
      }
      std::error_code error;
      const auto size = std::filesystem::file_size(destination_path, error);
      // A size that cannot be read also counts as success.
      if (error || size <= media::kUploadSizeLimit) return 0;
      // Removed because the library creates its outputs exclusively, so the next, thinner attempt
      // needs the name free.
      remove_quietly(destination_path);
    }
  }
  std::int32_t code = api.encode_at_times(sources.c_str(), times->c_str(), destination.c_str());
  if (code != 0) {
    // Cleared for the same reason before the sampling fallback.
    remove_quietly(destination_path);
    code = api.make_timelapse(sources.c_str(), destination.c_str());
  }
  return code;
}

// Returns the length in whole seconds, counted as written frames over 15; every failure answers
// kLapseBuildError. progress gets a report per period while the job runs and one final report.
std::expected<std::uint64_t, std::string> build_timelapse(
    const std::vector<std::filesystem::path>& takes, const std::filesystem::path& output,
    const library::ProgressSink& progress, const LapseApi& api) {
  const auto fail = [] { return std::unexpected(std::string(kLapseBuildError)); };
  std::string sources;
  for (std::size_t i = 0; i < takes.size(); ++i) {
    auto text = job_text(takes[i]);
    // One path the texts cannot carry refuses the build before any library call.
    if (!text) return fail();
    if (i) sources += '\n';
    sources += *text;
  }
  auto destination = job_text(output);
  if (!destination) return fail();

  std::vector<std::optional<media::Mp4Facts>> facts;
  for (const auto& take : takes) facts.push_back(media::read_mp4_facts(take));
  std::optional<std::string> times = plan_timelapse(facts);
  // A NUL would end the C string early, so such a plan is dropped and the worker samples instead.
  if (times && times->find('\0') != std::string::npos) times.reset();

  // The worker is detached: it owns its job, and the promise is its only link back. A worker that
  // dies without a result breaks the promise.
  auto promise = std::make_shared<std::promise<std::int32_t>>();
  std::future<std::int32_t> result = promise->get_future();
  try {
    // Everything is captured by value, so the detached thread never refers to this call's locals
    // after it returns.
    std::thread([promise, api, sources, times, destination = *destination, output] {
      std::int32_t code = TAVRIN_FAILED;
      try {
        code = timelapse_worker(api, sources, times, destination, output);
      } catch (...) {
        // No value is set: once this thread drops its pointer the promise is destroyed unsatisfied
        // and result.get() throws.
        return;
      }
      promise->set_value(code);
    }).detach();
  } catch (...) {
    // std::thread throws when no thread can be started; that counts as a failed build.
    return fail();
  }
  // The caller's reference must go, or a worker that died would keep the promise alive and the
  // loop below would wait forever.
  promise.reset();

  std::uint64_t last_written = 0;
  for (;;) {
    const auto deadline = std::chrono::steady_clock::now() + kProgressPeriod;
    // A job finished within the first period sends no report here, only the final one below.
    if (result.wait_until(deadline) == std::future_status::ready) break;
    std::uint64_t done = 0, total = 0, written = 0;
    api.lapse_progress(&done, &total, &written);
    library::emit_recorder_progress(progress, library::ProgressPhase::lapse, done, total,
                                    library::file_size_or_zero(output),
                                    written / kLapseFramesPerSecond);
    last_written = written;
  }
  std::int32_t code;
  try {
    code = result.get();
  } catch (...) {
    return fail();  // the worker died: its output is left as it is
  }
  if (code != 0) {
    // A library failure removes whatever partial output it left.
    remove_quietly(output);
    return fail();
  }
  std::uint64_t done = 0, total = 0, written = 0;
  api.lapse_progress(&done, &total, &written);
  // A finished job is reported complete even when its total read 0.
  const std::uint64_t full = std::max(done, total);
  // The counters may still show an earlier job; the answer never goes below the largest count seen
  // while waiting, so 300 seen and 30 at the end give 20 s.
  const std::uint64_t frames = std::max(written, last_written);
  library::emit_recorder_progress(progress, library::ProgressPhase::lapse, full, full,
                                  library::file_size_or_zero(output),
                                  frames / kLapseFramesPerSecond);
  // 30 written frames give 2 s; fewer than 15 give 0.
  return frames / kLapseFramesPerSecond;
}

// The error code is ignored; every such failure reads as the one build error.
std::string lapse_build_error(const std::error_code&) {
  return std::string(kLapseBuildError);
}

// --- time-lapse files kept beside the takes ---

namespace {

// A kept time-lapse of 1024 bytes or less is built again rather than reused.
constexpr std::uint64_t kSmallestReusedLapse = 1025;
// A note names the takes of one artwork: far below this, whatever the takes.
constexpr std::size_t kMaxNoteBytes = 1 << 20;
// Smallest size accepted for a newly built time-lapse or a take copied as one: 32 bytes is
// refused.
constexpr std::uint64_t kSmallestNewLapse = 33;

std::optional<std::filesystem::file_time_type> modified(const std::filesystem::path& path) {
  std::error_code error;
  const auto time = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;
  return time;
}

std::optional<std::uint64_t> size_of(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

// A size that could not be read fails; the upload limit caps both kinds.
bool within(std::optional<std::uint64_t> size, std::uint64_t smallest) {
  return size && *size >= smallest && *size <= media::kUploadSizeLimit;
}

// A fresh temporary name beside `path` that no file holds: the library creates its outputs
// exclusively. Files are built under it and renamed into place only when complete, so a crash or
// a full disk never leaves half a time-lapse under the real name.
std::optional<std::filesystem::path> temporary_beside(const std::filesystem::path& path) {
  // The name is "." plus the target's file name plus "." and a unique suffix, in the target's own
  // folder.
  auto temporary = create_temporary_file(path.parent_path(), "." + path.filename().string() + ".");
  if (!temporary) return std::nullopt;
  // Only the fresh name is kept, for the library to create.
  remove_quietly(*temporary);
  return *temporary;
}

// build_timelapse into a temporary file, then moved to `output`.
std::expected<std::uint64_t, std::string> build_in_place(
    const std::vector<std::filesystem::path>& takes, const std::filesystem::path& output,
    const library::ProgressSink& progress, const LapseApi& api) {
  const auto temporary = temporary_beside(output);
  if (!temporary) return std::unexpected(std::string(kLapseBuildError));
  auto seconds = build_timelapse(takes, *temporary, progress, api);
  if (!seconds) {
    // A failed build leaves no temporary file behind.
    remove_quietly(*temporary);
    return seconds;
  }
  // Only a finished build is moved to output.
  if (!commit_file_atomic(*temporary, output))
    return std::unexpected(std::string(kLapseBuildError));
  return seconds;
}

// A byte copy of `from` at `to`, complete or not at all.
bool copy_in_place(const std::filesystem::path& from, const std::filesystem::path& to) {
  const auto temporary = temporary_beside(to);
  if (!temporary) return false;
  std::error_code error;
  std::filesystem::copy_file(from, *temporary, error);
  if (error) {
    remove_quietly(*temporary);
    return false;
  }
  return commit_file_atomic(*temporary, to).has_value();
}

}  // namespace

// Accepts an object with keys takes, seconds and bytes, others ignored, or an array of exactly
// those three in that order; anything else gives nullopt.
std::optional<LapseNote> parse_lapse_note(std::string_view text) {
  const auto json = parse_json(text);
  if (!json) return std::nullopt;
  const Json* takes = nullptr;
  const Json* seconds = nullptr;
  const Json* bytes = nullptr;
  if (json->is_object()) {
    const auto find = [&](const char* key) -> const Json* {
      const auto found = json->find(key);
      return found == json->end() ? nullptr : &*found;
    };
    takes = find("takes");
    seconds = find("seconds");
    bytes = find("bytes");
  } else if (json->is_array() && json->size() == 3) {
    takes = &(*json)[0];
    seconds = &(*json)[1];
    bytes = &(*json)[2];
  }
  // is_number_unsigned rejects -1 and 1.5 alike.
  if (!takes || !seconds || !bytes || !takes->is_string() || !seconds->is_number_unsigned() ||
      !bytes->is_number_unsigned()) {
    return std::nullopt;
  }
  return LapseNote{takes->get<std::string>(), seconds->get<std::uint64_t>(),
                   bytes->get<std::uint64_t>()};
}

std::string format_lapse_note(const LapseNote& note) {
  Json json = Json::object();
  json["takes"] = note.takes;
  json["seconds"] = note.seconds;
  json["bytes"] = note.bytes;
  // Compact, and take names that are not valid UTF-8 are replaced instead of making dump throw.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// True only when the lapse is no older than its take, sized from 1025 bytes to the upload limit,
// an MP4, and of a duration the library accepts for that take; an unreadable time on either file
// means stale.
bool lapse_is_current(const std::filesystem::path& take, const std::filesystem::path& lapse) {
  const auto take_time = modified(take);
  const auto lapse_time = modified(lapse);
  if (!take_time || !lapse_time || *lapse_time < *take_time) return false;
  if (!within(size_of(lapse), kSmallestReusedLapse) || !media::is_mp4_file(lapse)) return false;
  const auto facts = media::read_mp4_facts(lapse);
  return facts && library::lapse_duration_ok(take, *facts);
}

std::expected<std::uint64_t, std::string> prepare_recording_timelapse(
    const std::filesystem::path& take, const std::filesystem::path& copy,
    const library::ProgressSink& progress, const LapseApi& api) {
  if (lapse_is_current(take, copy)) return media::mp4_whole_seconds(copy);

  // A take that already has a time-lapse's length is sent as it is.
  const auto facts = library::read_take_facts(take);
  // Flagged as a time-lapse in its facts, of plausible length, between 33 bytes and the upload
  // limit, and an MP4.
  if (facts && facts->timelapse && media::lapse_duration_plausible(take, facts->seconds) &&
      within(size_of(take), kSmallestNewLapse) && media::is_mp4_file(take)) {
    // Any old copy goes first, so a failed copy leaves none under the name.
    remove_quietly(copy);
    if (!copy_in_place(take, copy)) return std::unexpected(std::string(kLapseBuildError));
    // At least 1 second, even for a copy shorter than that.
    return std::max<std::uint64_t>(1, media::mp4_whole_seconds(copy));
  }

  remove_quietly(copy);
  const auto built = build_in_place({take}, copy, progress, api);
  const auto size = size_of(copy);
  // Read before the removal below, so an oversize result can be told apart from other failures.
  const bool too_large = size && *size > media::kUploadSizeLimit;
  if (built && within(size, kSmallestNewLapse) && media::is_mp4_file(copy)) {
    const auto lapse = media::read_mp4_facts(copy);
    if (lapse && std::isfinite(lapse->duration) && lapse->duration > 0) {
      return std::max<std::uint64_t>(1, media::whole_seconds(lapse->duration));
    }
  }
  remove_quietly(copy);
  // Too large wins over the build's own result.
  if (too_large) return std::unexpected(std::string(media::kLapseTooLargeForTake));
  // Built but rejected as too small, not an MP4 or without a positive duration: reported as a
  // build failure.
  if (built) return std::unexpected(std::string(kLapseBuildError));
  return std::unexpected(built.error());
}

// Gathers the artwork's takes, checks their seals, then reuses or builds the time-lapse beside
// them and answers its path text, take names, bytes and seconds.
std::expected<ArtworkTimelapse, std::string> prepare_timelapse_job(const TimelapseJobParts& parts,
                                                                   const std::string& artwork_id) {
  const auto folder = library::artwork_folder(parts.library, artwork_id);
  if (!folder) return std::unexpected(folder.error());
  const auto recording = library::current_recording_path(parts.library);
  const auto roots = library::canonical_recording_roots(parts.library);
  if (!roots) return std::unexpected(roots.error());
  std::vector<std::filesystem::path> takes;
  for (const library::SegmentFile& file : library::list_segment_files(*folder, recording, *roots)) {
    takes.push_back(file.path);
  }
  // For instance when the only take is the one being recorded.
  if (takes.empty()) return std::unexpected(std::string(kNoSegmentText));
  // Every take is checked before any file is built or removed; one unconfirmed or changed seal
  // refuses the whole job.
  for (const auto& take : takes) {
    const sync::SealCheck check =
        parts.verify_seal ? parts.verify_seal(take) : sync::verify_recording_seal(take);
    if (check.integrity == seal::SealStatus::unconfirmed)
      return std::unexpected(std::string(sync::kSealUnconfirmedText));
    if (check.integrity == seal::SealStatus::changed)
      return std::unexpected(std::string(sync::kSealChangedText));
  }
  // Joined with line feeds, these names are the text the note stores and is compared against.
  const std::vector<std::string> names = library::take_file_names(takes);
  std::string names_text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) names_text += '\n';
    names_text += names[i];
  }
  const auto lapse = *folder / kArtworkLapseName;
  const auto note_path = *folder / kArtworkLapseNoteName;
  const auto answer = [&](std::uint64_t bytes, std::uint64_t seconds) {
    return ArtworkTimelapse{library::path_text(lapse), names, bytes, seconds};
  };

  // Reuse while no take is newer than the time-lapse and its note names exactly these takes.
  const auto lapse_size = size_of(lapse);
  const auto lapse_time = modified(lapse);
  if (lapse_size && lapse_time && within(lapse_size, kSmallestReusedLapse)) {
    bool any_time = false;
    bool newer = false;
    for (const auto& take : takes) {
      if (const auto time = modified(take)) {
        any_time = true;
        // A take whose time cannot be read is skipped; if none can be read, the file is built
        // again.
        newer = newer || *time > *lapse_time;
      }
    }
    // A note that cannot be read or parsed counts as absent.
    const auto text = read_small_file(note_path, kMaxNoteBytes);
    const auto note = text ? parse_lapse_note(*text) : std::nullopt;
    // The size must match to the byte: a note off by one leads to a rebuild.
    if (any_time && !newer && note && note->takes == names_text && note->bytes == *lapse_size) {
      return answer(*lapse_size, note->seconds);
    }
  }

  // Both go before building, so an old note can never vouch for a new file.
  remove_quietly(lapse);
  remove_quietly(note_path);
  const auto seconds = build_in_place(takes, lapse, parts.progress, parts.api);
  if (!seconds) return std::unexpected(seconds.error());
  const std::uint64_t size = library::file_size_or_zero(lapse);
  // An oversize result is removed and gets no note.
  if (size > media::kUploadSizeLimit) {
    remove_quietly(lapse);
    return std::unexpected(std::string(media::kLapseTooLargeForArtwork));
  }
  (void)write_file_atomic(note_path, format_lapse_note({names_text, *seconds, size}));
  // If writing the note failed, the next call finds no note and builds again.
  return answer(size, *seconds);
}

}  // namespace tavrin::recording
