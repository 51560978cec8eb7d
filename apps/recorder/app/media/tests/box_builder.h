// Byte-exact MP4 fixtures for the reader's tests: boxes built from their parts, so that each
// case shows exactly the bytes it is about.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace mp4test {

using Bytes = std::vector<std::uint8_t>;

inline void put32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}
inline void put64(Bytes& out, std::uint64_t v) {
  put32(out, std::uint32_t(v >> 32));
  put32(out, std::uint32_t(v));
}
inline void put_text(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A box with a 32-bit size header.
inline Bytes box(std::string_view type, const Bytes& payload) {
  Bytes out;
  put32(out, std::uint32_t(8 + payload.size()));
  put_text(out, type);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
inline Bytes box(std::string_view type, std::initializer_list<Bytes> children) {
  return box(type, cat(children));
}
// A box whose header says size 1 and gives the size in 64 bits.
inline Bytes box64(std::string_view type, const Bytes& payload) {
  Bytes out;
  put32(out, 1);
  put_text(out, type);
  put64(out, 16 + payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
// The payload of a box built with a 32-bit size header.
inline Bytes payload(const Bytes& built_box) {
  return Bytes(built_box.begin() + 8, built_box.end());
}

// A box whose header says size 0: it runs to the end of its enclosing range.
inline Bytes box_to_end(std::string_view type, const Bytes& payload) {
  Bytes out;
  put32(out, 0);
  put_text(out, type);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
// A header with any 32-bit size, followed by the payload as it is.
inline Bytes raw_box(std::uint32_t size, std::string_view type, const Bytes& payload = {}) {
  Bytes out;
  put32(out, size);
  put_text(out, type);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline Bytes ftyp() {
  Bytes p;
  put_text(p, "isom");
  put32(p, 0x200);
  put_text(p, "isomiso2avc1mp41");
  return box("ftyp", p);
}

inline Bytes hdlr(std::string_view handler = "vide") {
  Bytes p;
  put32(p, 0);  // version and flags
  put32(p, 0);  // pre-defined
  put_text(p, handler);
  p.resize(p.size() + 12, 0);  // reserved
  put_text(p, "VideoHandler");
  p.push_back(0);
  return box("hdlr", p);
}

inline Bytes mdhd(std::uint32_t timescale, std::uint32_t duration) {
  Bytes p;
  put32(p, 0);  // version 0
  put32(p, 0);  // creation
  put32(p, 0);  // modification
  put32(p, timescale);
  put32(p, duration);
  put32(p, 0x55c40000);  // language "und", quality
  return box("mdhd", p);
}

// Version 1; `payload_size` below 36 cuts the payload short.
inline Bytes mdhd_v1(std::uint32_t timescale, std::uint64_t duration,
                     std::size_t payload_size = 36) {
  Bytes p;
  put32(p, 0x01000000);
  put64(p, 0);
  put64(p, 0);
  put32(p, timescale);
  put64(p, duration);
  put32(p, 0x55c40000);
  p.resize(payload_size, 0);
  return box("mdhd", p);
}

inline Bytes mdhd_version(std::uint8_t version) {
  Bytes p(36, 0);
  p[0] = version;
  p[23] = 15;  // a timescale for either layout
  p[31] = 30;
  return box("mdhd", p);
}

inline Bytes stts(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> entries) {
  Bytes p;
  put32(p, 0);
  put32(p, std::uint32_t(entries.size()));
  for (auto [count, delta] : entries) {
    put32(p, count);
    put32(p, delta);
  }
  return box("stts", p);
}

// An stts whose count says `count` and which holds that many (1, 1) entries.
inline Bytes stts_of(std::uint32_t count) {
  Bytes p;
  p.reserve(8 + 8 * std::size_t(count));
  put32(p, 0);
  put32(p, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    put32(p, 1);
    put32(p, 1);
  }
  return box("stts", p);
}

inline Bytes stss(const std::vector<std::uint32_t>& numbers) {
  Bytes p;
  put32(p, 0);
  put32(p, std::uint32_t(numbers.size()));
  for (auto n : numbers) put32(p, n);
  return box("stss", p);
}

inline Bytes stbl(std::initializer_list<Bytes> tables) {
  return box("stbl", tables);
}

// A track: trak > mdia > (mdhd, hdlr, minf > stbl > tables).
inline Bytes trak(const Bytes& media_header, const Bytes& handler, const Bytes& sample_table) {
  return box("trak", {box("tkhd", Bytes(84, 0)),
                      box("mdia", {media_header, handler, box("minf", {sample_table})})});
}
inline Bytes video_trak(const Bytes& media_header, std::initializer_list<Bytes> tables) {
  return trak(media_header, hdlr("vide"), stbl(tables));
}

inline Bytes moov(std::initializer_list<Bytes> traks) {
  Bytes children = box("mvhd", Bytes(100, 0));
  for (const auto& t : traks) children.insert(children.end(), t.begin(), t.end());
  return box("moov", children);
}

inline Bytes mdat(std::size_t size = 64) {
  return box("mdat", Bytes(size, 0xAB));
}

// A take as the recorder writes it: 15 frames per second at timescale 15360, one key frame each.
inline Bytes take_trak(std::uint32_t frames) {
  return video_trak(mdhd(15360, 1024 * frames), {stts({{frames, 1024}})});
}

}  // namespace mp4test
