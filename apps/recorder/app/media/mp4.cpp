#include "media/mp4.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "tavrin/base/fd.h"

namespace tavrin::media {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Payloads read into memory. A larger one is not read and counts as missing, so a damaged size
// field can never make the reader allocate much.
constexpr std::uint64_t kSmallBoxLimit = 64;               // hdlr, mdhd
constexpr std::uint64_t kTableBoxLimit = 8 * 1024 * 1024;  // stts, stss
constexpr std::uint32_t kMaxTimeToSampleEntries = 1'000'000;
constexpr std::uint32_t kMaxSyncSamples = 500'000;
// The frame rate assumed when a track carries no timing, and the rate of every time-lapse.
constexpr std::uint64_t kDefaultFrameRate = 15;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? kU64Max : sum;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product;
  return __builtin_mul_overflow(a, b, &product) ? kU64Max : product;
}

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}

std::uint64_t be64(const std::uint8_t* p) {
  return (std::uint64_t(be32(p)) << 32) | be32(p + 4);
}

// A file opened for reading, closed on every path.
class FileSource final : public Mp4Source {
 public:
  // Non-blocking, so that a FIFO placed where a file was expected cannot hang the caller; it
  // changes nothing for regular files.
  explicit FileSource(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {}

  bool is_open() const { return static_cast<bool>(fd_); }

  std::optional<std::uint64_t> size() const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0 || st.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  }

  bool read_exact(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    std::size_t done = 0;
    while (done < out.size()) {
      const std::uint64_t at = offset + done;
      if (at < offset || at > std::uint64_t(std::numeric_limits<off_t>::max())) return false;
      const ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done, off_t(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += std::size_t(n);
    }
    return true;
  }

 private:
  UniqueFd fd_;
};

void walk(const Mp4Source& source, std::uint64_t start, std::uint64_t end,
          const BoxVisitor& visitor, int depth) {
  std::uint64_t offset = start;
  while (offset <= end && end - offset >= 8) {
    std::array<std::uint8_t, 16> header{};
    if (!source.read_exact(offset, std::span(header).first(8))) return;
    const std::uint32_t size32 = be32(header.data());
    const BoxType type = be32(header.data() + 4);
    std::uint64_t payload = offset + 8;
    std::uint64_t box_end;
    if (size32 == 0) {
      box_end = end;
    } else if (size32 == 1) {
      if (!source.read_exact(offset + 8, std::span(header).subspan(8, 8))) return;
      const std::uint64_t size64 = be64(header.data() + 8);
      if (size64 < 16) return;
      payload = offset + 16;
      if (__builtin_add_overflow(offset, size64, &box_end)) return;
    } else {
      if (size32 < 8) return;
      if (__builtin_add_overflow(offset, std::uint64_t(size32), &box_end)) return;
    }
    if (box_end < payload || box_end > end) return;
    if (visitor(type, payload, box_end) && depth < kMaxBoxDepth) {
      walk(source, payload, box_end, visitor, depth + 1);
    }
    offset = box_end;
  }
}

// A payload read into memory, or nothing when it was empty, too large or unreadable.
using Payload = std::optional<std::vector<std::uint8_t>>;

Payload read_payload(const Mp4Source& source, std::uint64_t start, std::uint64_t end,
                     std::uint64_t limit) {
  const std::uint64_t length = end - start;
  if (length == 0 || length > limit) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  if (!source.read_exact(start, bytes)) return std::nullopt;
  return bytes;
}

// The four boxes of a track that the facts come from; a later box of a type replaces an earlier
// one, also when the later one could not be read.
struct TrackBoxes {
  Payload hdlr, mdhd, stts, stss;
  bool stss_seen = false;
};

struct MediaHeader {
  std::uint32_t timescale = 0;
  std::uint64_t duration = 0;
};

std::optional<MediaHeader> parse_mdhd(const std::vector<std::uint8_t>& p) {
  if (p.empty()) return std::nullopt;
  if (p[0] == 0 && p.size() >= 20) return MediaHeader{be32(&p[12]), be32(&p[16])};
  if (p[0] == 1 && p.size() >= 32) return MediaHeader{be32(&p[20]), be64(&p[24])};
  return std::nullopt;
}

// The time-to-sample table, checked once: every entry lies inside the payload.
class TimeToSample {
 public:
  static std::optional<TimeToSample> parse(const std::vector<std::uint8_t>& p) {
    if (p.size() < 8) return std::nullopt;
    const std::uint32_t count = be32(&p[4]);
    if (count > kMaxTimeToSampleEntries || p.size() < 8 + 8 * std::uint64_t(count)) {
      return std::nullopt;
    }
    return TimeToSample(p.data() + 8, count);
  }
  std::uint32_t size() const { return count_; }
  std::uint32_t sample_count(std::uint32_t i) const { return be32(entries_ + 8 * std::size_t(i)); }
  std::uint32_t sample_delta(std::uint32_t i) const {
    return be32(entries_ + 8 * std::size_t(i) + 4);
  }

 private:
  TimeToSample(const std::uint8_t* entries, std::uint32_t count)
      : entries_(entries), count_(count) {}
  const std::uint8_t* entries_;
  std::uint32_t count_;
};

// Decode times of the sync samples, walking the time-to-sample table forward only. The standard
// requires ascending sample numbers; one that is not above the last accepted number is skipped,
// so the list stays ascending (time-lapse planning searches it) and the walk never runs back.
std::vector<double> key_frame_times(const TimeToSample& stts, std::uint32_t timescale,
                                    const std::uint8_t* numbers, std::uint32_t count) {
  std::vector<double> times;
  times.reserve(count);
  std::uint32_t entry = 0;
  std::uint64_t samples_before = 0;
  std::uint64_t ticks_before = 0;
  std::uint64_t last_accepted = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t number = be32(numbers + 4 * std::size_t(k));
    if (number == 0 || number <= last_accepted) continue;
    const std::uint64_t index = number - 1;
    while (true) {
      if (entry >= stts.size()) return times;
      const std::uint64_t in_entry = stts.sample_count(entry);
      if (samples_before + in_entry > index) break;
      ticks_before = saturating_add(ticks_before, in_entry * stts.sample_delta(entry));
      samples_before += in_entry;
      ++entry;
    }
    const std::uint64_t offset = std::uint64_t(stts.sample_delta(entry)) * (index - samples_before);
    times.push_back(double(saturating_add(ticks_before, offset)) / double(timescale));
    last_accepted = number;
  }
  return times;
}

std::optional<Mp4Facts> track_facts(const TrackBoxes& boxes) {
  if (!boxes.hdlr || boxes.hdlr->size() < 12) return std::nullopt;
  if (std::memcmp(boxes.hdlr->data() + 8, "vide", 4) != 0) return std::nullopt;
  if (!boxes.mdhd || !boxes.stts) return std::nullopt;
  const auto header = parse_mdhd(*boxes.mdhd);
  const auto stts = TimeToSample::parse(*boxes.stts);
  if (!header || !stts) return std::nullopt;

  std::uint64_t samples = 0;  // at most 10^6 entries of 2^32 - 1: no overflow
  for (std::uint32_t i = 0; i < stts->size(); ++i) samples += stts->sample_count(i);

  std::uint64_t ticks = header->duration;
  if (ticks == 0) {
    if (stts->size() == 0) return std::nullopt;
    for (std::uint32_t i = 0; i < stts->size(); ++i) {
      ticks = saturating_add(
          ticks, std::uint64_t(stts->sample_count(i)) * std::uint64_t(stts->sample_delta(i)));
    }
  }
  if (header->timescale == 0) return std::nullopt;
  if (ticks == 0) {
    // A track without timing is taken as 15 frames per second.
    if (samples == 0) return std::nullopt;
    ticks =
        std::max<std::uint64_t>(saturating_mul(samples, header->timescale) / kDefaultFrameRate, 1);
  }

  Mp4Facts facts;
  facts.duration = double(ticks) / double(header->timescale);
  if (!std::isfinite(facts.duration) || facts.duration <= 0) return std::nullopt;
  facts.frame_rate = (samples > 0 && facts.duration > 0.05) ? double(samples) / facts.duration
                                                            : double(kDefaultFrameRate);

  // Without a usable sync-sample table every sample is a key frame.
  const auto& stss = boxes.stss;
  if (boxes.stss_seen && stss && stss->size() >= 8) {
    const std::uint32_t count = be32(stss->data() + 4);
    if (count <= kMaxSyncSamples && stss->size() >= 8 + 4 * std::uint64_t(count)) {
      facts.all_sync = false;
      facts.key_frame_times = key_frame_times(*stts, header->timescale, stss->data() + 8, count);
    }
  }
  return facts;
}

std::optional<Mp4Facts> video_trak_facts(const Mp4Source& source, std::uint64_t start,
                                         std::uint64_t end) {
  TrackBoxes boxes;
  walk_mp4_boxes(source, start, end,
                 [&](BoxType type, std::uint64_t payload, std::uint64_t box_end) {
                   switch (type) {
                     case box_type("mdia"):
                     case box_type("minf"):
                     case box_type("stbl"):
                       return true;
                     case box_type("hdlr"):
                       boxes.hdlr = read_payload(source, payload, box_end, kSmallBoxLimit);
                       return false;
                     case box_type("mdhd"):
                       boxes.mdhd = read_payload(source, payload, box_end, kSmallBoxLimit);
                       return false;
                     case box_type("stts"):
                       boxes.stts = read_payload(source, payload, box_end, kTableBoxLimit);
                       return false;
                     case box_type("stss"):
                       boxes.stss_seen = true;
                       boxes.stss = read_payload(source, payload, box_end, kTableBoxLimit);
                       return false;
                     default:
                       return false;
                   }
                 });
  return track_facts(boxes);
}

std::optional<Mp4Facts> movie_facts(const Mp4Source& source, std::uint64_t start,
                                    std::uint64_t end) {
  std::optional<Mp4Facts> result;
  walk_mp4_boxes(source, start, end,
                 [&](BoxType type, std::uint64_t payload, std::uint64_t box_end) {
                   if (type == box_type("trak")) {
                     if (auto facts = video_trak_facts(source, payload, box_end))
                       result = std::move(facts);
                   }
                   return false;
                 });
  return result;
}

// Whether a track may hold a sample: true unless its time-to-sample table is readable and counts
// none. A table that cannot be read is no proof of an empty track.
bool trak_may_hold_samples(const Mp4Source& source, std::uint64_t start, std::uint64_t end) {
  Payload stts;
  walk_mp4_boxes(source, start, end,
                 [&](BoxType type, std::uint64_t payload, std::uint64_t box_end) {
                   switch (type) {
                     case box_type("mdia"):
                     case box_type("minf"):
                     case box_type("stbl"):
                       return true;
                     case box_type("stts"):
                       stts = read_payload(source, payload, box_end, kTableBoxLimit);
                       return false;
                     default:
                       return false;
                   }
                 });
  const auto table = stts ? TimeToSample::parse(*stts) : std::nullopt;
  if (!table) return true;
  for (std::uint32_t i = 0; i < table->size(); ++i) {
    if (table->sample_count(i) != 0) return true;
  }
  return false;
}

// Whether a movie box describes no sample: no fragments follow it and no track holds a sample.
bool movie_holds_no_sample(const Mp4Source& source, std::uint64_t start, std::uint64_t end) {
  bool empty = true;
  walk_mp4_boxes(source, start, end,
                 [&](BoxType type, std::uint64_t payload, std::uint64_t box_end) {
                   // The samples of a fragmented file lie in its fragments, which this reader does
                   // not read.
                   if (type == box_type("mvex")) empty = false;
                   if (type == box_type("trak") && trak_may_hold_samples(source, payload, box_end))
                     empty = false;
                   return false;
                 });
  return empty;
}

}  // namespace

bool MemorySource::read_exact(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (offset > bytes_.size() || bytes_.size() - offset < out.size()) return false;
  std::memcpy(out.data(), bytes_.data() + offset, out.size());
  return true;
}

void walk_mp4_boxes(const Mp4Source& source, std::uint64_t start, std::uint64_t end,
                    const BoxVisitor& visitor) {
  walk(source, start, end, visitor, 0);
}

std::optional<Mp4Facts> read_mp4_facts(const Mp4Source& source, std::uint64_t size) {
  std::optional<Mp4Facts> result;
  walk_mp4_boxes(source, 0, size, [&](BoxType type, std::uint64_t payload, std::uint64_t box_end) {
    // The last movie box decides, also when it holds no usable video track.
    if (type == box_type("moov")) result = movie_facts(source, payload, box_end);
    return false;
  });
  return result;
}

std::optional<Mp4Facts> read_mp4_facts(const std::filesystem::path& path) {
  FileSource file(path);
  if (!file.is_open()) return std::nullopt;
  const auto size = file.size();
  if (!size) return std::nullopt;
  return read_mp4_facts(file, *size);
}

bool mp4_holds_no_sample(const Mp4Source& source, std::uint64_t size) {
  bool finished = false;
  bool empty = false;
  walk_mp4_boxes(source, 0, size, [&](BoxType type, std::uint64_t payload, std::uint64_t box_end) {
    // The last movie box decides, as it does for the facts.
    if (type == box_type("moov")) {
      finished = true;
      empty = movie_holds_no_sample(source, payload, box_end);
    }
    return false;
  });
  return finished && empty;
}

bool mp4_holds_no_sample(const std::filesystem::path& path) {
  FileSource file(path);
  if (!file.is_open()) return false;
  const auto size = file.size();
  return size && mp4_holds_no_sample(file, *size);
}

bool is_mp4_file(const std::filesystem::path& path) {
  FileSource file(path);
  std::array<std::uint8_t, 12> head{};
  if (!file.is_open() || !file.read_exact(0, head)) return false;
  return std::memcmp(head.data() + 4, "ftyp", 4) == 0;
}

std::uint64_t whole_seconds(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  const double rounded = std::round(seconds);
  // 2^64 is the first double past the range; converting it or anything above is undefined.
  if (rounded >= 18446744073709551616.0) return kU64Max;
  return std::max<std::uint64_t>(static_cast<std::uint64_t>(rounded), 1);
}

std::uint64_t mp4_whole_seconds(const std::filesystem::path& path) {
  const auto facts = read_mp4_facts(path);
  return facts ? whole_seconds(facts->duration) : 0;
}

}  // namespace tavrin::media
