#include "sync/segment_prep.h"

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>

#include "library/take_facts.h"
#include "media/mp4.h"
#include "media/upload_size.h"
#include "sync/seal_check.h"
#include "tavrin/seal/seal.h"

namespace tavrin::sync {

namespace fs = std::filesystem;
using library::ProgressPhase;

namespace {

// Holds one take path at a time; a second holder of the same path waits for the first.
class TakeLocks {
 public:
  class Guard {
   public:
    Guard(TakeLocks& locks, std::string key) : locks_(locks), key_(std::move(key)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { locks_.release(key_); }

   private:
    TakeLocks& locks_;
    std::string key_;
  };

  Guard acquire(const fs::path& take) {
    std::string key = take.native();
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return !held_.contains(key); });
    held_.insert(key);
    return Guard(*this, std::move(key));
  }

 private:
  void release(const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      held_.erase(key);
    }
    released_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string> held_;
};

TakeLocks& take_locks() {
  static TakeLocks locks;
  return locks;
}

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// The take against its seal, with the fresh digest. A take without a usable seal file is
// prepared as unsealed; nullopt means the seal holds.
std::optional<std::string_view> seal_refusal(const SegmentPrepParts& parts, DeviceKey& key,
                                             const fs::path& take, const seal::FileDigest& fresh) {
  const auto app_data = parts.library.folders().app_data;
  const auto seal_file = app_data ? seal::seal_path(*app_data, take) : std::nullopt;
  if (!seal_file) return std::nullopt;
  struct stat info {};
  if (::stat(seal_file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto seal = seal::read_seal(*seal_file);
  if (!seal) return kSealChangedText;
  const auto signature = seal::decode_signature(seal->signature);
  const bool signature_valid = signature && key.verify(fresh.digest, *signature);
  const auto current_key = recorder_public_key(key);
  switch (seal::seal_status(*seal, fresh.bytes, fresh.digest, signature_valid,
                            current_key ? std::string_view(*current_key) : std::string_view())) {
    case seal::SealStatus::ok:
      return std::nullopt;
    case seal::SealStatus::changed:
      return kSealChangedText;
    case seal::SealStatus::unconfirmed:
      return kSealUnconfirmedText;
  }
  return kSealChangedText;
}

}  // namespace

std::expected<PreparedSegment, std::string> prepare_segment_file_job(const SegmentPrepParts& parts,
                                                                     std::string_view path) {
  DeviceKey& key = parts.key ? *parts.key : capture_device_key();
  const auto& sink = parts.progress;

  // Only a take of the library, and not the one being recorded.
  const auto checked = library::check_library_path(parts.library, path, kSegmentFailureText);
  if (!checked) return std::unexpected(checked.error());
  const fs::path& take = *checked;
  const auto held = take_locks().acquire(take);

  // A take whose saving never finished has no video track to read.
  if (!media::read_mp4_facts(take)) return fail(kNotFinishedText);

  // The take's digest, reported as it is read.
  const std::uint64_t size = library::file_size_or_zero(take);
  library::emit_recorder_progress(sink, ProgressPhase::read, 0, size, size);
  const auto fresh = digest_with_progress(take, sink, ProgressPhase::read);
  if (!fresh) return fail(kSegmentFailureText);

  // A take whose seal no longer holds is not sent.
  if (const auto refusal = seal_refusal(parts, key, take, *fresh)) return fail(*refusal);

  // An empty take, or one that is no MP4 file, has nothing to send.
  if (fresh->bytes == 0 || !media::is_mp4_file(take)) return fail(kSegmentFailureText);

  // The upload copy, reused while it is current.
  PreparedSegment segment;
  segment.capture_hash = seal::hex_digest(fresh->digest);
  const fs::path copy = library::upload_copy_path(take);
  if (parts.copy.is_current && parts.copy.is_current(take, copy)) {
    segment.seconds = media::mp4_whole_seconds(copy);
    // Unreadable since it was judged current: nothing to stand behind.
    if (segment.seconds == 0) return fail(kSegmentFailureText);
  } else {
    if (!parts.copy.prepare) return fail(kSegmentFailureText);
    auto seconds = parts.copy.prepare(take, copy, sink);
    if (!seconds) return std::unexpected(std::move(seconds.error()));
    segment.seconds = *seconds;
  }

  // The copy's digest, reported as it is read.
  segment.bytes = library::file_size_or_zero(copy);
  library::emit_recorder_progress(sink, ProgressPhase::read, 0, segment.bytes, segment.bytes);
  const auto uploaded = hash_file_with_progress(copy, sink);
  if (!uploaded) return fail(kSegmentFailureText);

  // A copy the web service would refuse is not kept.
  std::error_code ignored;
  if (uploaded->bytes > media::kUploadSizeLimit) {
    fs::remove(copy, ignored);
    return fail(media::kLapseTooLargeForTake);
  }
  if (uploaded->bytes == 0 || !media::is_mp4_file(copy)) {
    fs::remove(copy, ignored);
    return fail(kSegmentFailureText);
  }

  // The digests and the copy that the page puts into the signed manifest.
  segment.upload_path = library::path_text(copy);
  segment.upload_hash = seal::hex_digest(uploaded->digest);
  segment.ai_use = library::take_ai_use(take);
  return segment;
}

}  // namespace tavrin::sync
