// The executable's own MP4 reader: the facts of a file's video track (length, frame rate, key
// frames) taken from a handful of small boxes, without any media library.
//
// Every file read here may be damaged, unfinished or hostile (a take whose writing never ended, a
// copy cut short by a full disk, a file dropped into the library folder). Nothing in it is
// trusted: sizes and counts are checked before use, reads are bounded, and no input can make the
// reader crash, allocate without limit or loop without end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tavrin::media {

// What the reader takes from the video track of a take or time-lapse.
struct Mp4Facts {
  // Presentation times in seconds of the key frames, ascending; empty when all_sync.
  std::vector<double> key_frame_times;
  // The track's length in seconds: always finite and above 0.
  double duration = 0;
  // Samples per second over the whole track; 15 when it cannot be derived.
  double frame_rate = 15;
  // True when the track has no usable sync-sample table: every frame is a key frame.
  bool all_sync = true;
};

// A box type as the big-endian number of its four characters.
using BoxType = std::uint32_t;
constexpr BoxType box_type(const char (&name)[5]) {
  return (BoxType(std::uint8_t(name[0])) << 24) | (BoxType(std::uint8_t(name[1])) << 16) |
         (BoxType(std::uint8_t(name[2])) << 8) | BoxType(std::uint8_t(name[3]));
}

// Random-access bytes that boxes are read from: a file, or memory in tests and fuzzing.
class Mp4Source {
 public:
  virtual ~Mp4Source() = default;
  // Reads exactly out.size() bytes at offset. False on a short read or any error.
  virtual bool read_exact(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

// A source over bytes the caller keeps alive.
class MemorySource final : public Mp4Source {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool read_exact(std::uint64_t offset, std::span<std::uint8_t> out) const override;
  std::uint64_t size() const { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Called for each box of a walk with its type, the offset of its payload and the offset of its
// end; answers whether the walk descends into the payload as a range of child boxes.
using BoxVisitor =
    std::function<bool(BoxType type, std::uint64_t payload_start, std::uint64_t box_end)>;

// Boxes nest at most this deep in a walk; a deeper box is visited but not descended into. Real
// files nest five levels to the sample tables; without a bound a file of nothing but nested
// headers would recurse once per eight bytes.
inline constexpr int kMaxBoxDepth = 32;

// Visits the boxes that lie one after another in [start, end) of the source, depth first. A box
// header of size 0 runs to the end of the range, size 1 is followed by a 64-bit size; a size
// below the header, a box overrunning the range or a failed read ends the walk at that box
// (boxes visited before it keep their effect).
void walk_mp4_boxes(const Mp4Source& source, std::uint64_t start, std::uint64_t end,
                    const BoxVisitor& visitor);

// The facts of the file's video track, or nullopt when the file cannot be read, has no movie box
// with a usable video track (a take that never finished saving has none), or no positive length.
// In a file with several movie boxes the last one decides; of several video tracks in it, the
// last one that yields facts.
std::optional<Mp4Facts> read_mp4_facts(const std::filesystem::path& path);
std::optional<Mp4Facts> read_mp4_facts(const Mp4Source& source, std::uint64_t size);

// True when the file is a finished MP4 that holds nothing to show: it has a movie box (a file
// without one never finished saving), and the last one describes no fragments and no track with
// a sample. A writer finished before its first frame leaves such a file. False for every other
// file, also one that cannot be read or whose tables cannot be: a file is never judged empty on a
// guess.
bool mp4_holds_no_sample(const std::filesystem::path& path);
bool mp4_holds_no_sample(const Mp4Source& source, std::uint64_t size);

// True when the file opens, its first 12 bytes can be read and bytes 4 to 7 are "ftyp".
bool is_mp4_file(const std::filesystem::path& path);

// The file's length in whole seconds: 0 without facts, else at least 1.
std::uint64_t mp4_whole_seconds(const std::filesystem::path& path);

// A positive length rounded to whole seconds (halves away from zero, saturating at 2^64 - 1) and
// at least 1; 0 for a length that is not a finite number above 0.
std::uint64_t whole_seconds(double seconds);

}  // namespace tavrin::media
