// Ownership helpers for XCB: replies and errors are malloc'd by XCB and freed with free();
// connections are closed with xcb_disconnect.
#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace tavrin::capture::x11 {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;
using Error = Reply<xcb_generic_error_t>;

struct ConnectionDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

// A connection to $DISPLAY with its default screen, or a text that reads as a missing permission
// (the caller's permission test looks for the word) when no display can be opened.
struct Display {
  Connection connection;
  xcb_screen_t* screen = nullptr;
};
struct OpenResult {
  Display display;
  std::string error;  // empty on success
};
OpenResult open_display();

// Whether the server offers the named extension (asked by name: no client library needed).
bool has_extension(xcb_connection_t* c, const char* name);

// Looks an atom up, creating it; XCB_ATOM_NONE on failure.
xcb_atom_t intern_atom(xcb_connection_t* c, const char* name, bool only_if_exists = false);

// A SysV shared memory segment that the X server writes window pictures into. It is marked for
// removal as soon as both sides have attached it, so it cannot outlive the process.
class ShmSegment {
 public:
  // nullptr when the server cannot attach it (a server on another machine: use plain GetImage).
  static std::unique_ptr<ShmSegment> create(xcb_connection_t* c, std::size_t bytes);
  ~ShmSegment();
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  xcb_shm_seg_t segment() const { return segment_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t bytes() const { return bytes_; }

 private:
  ShmSegment(xcb_connection_t* c, xcb_shm_seg_t segment, const std::uint8_t* data,
             std::size_t bytes)
      : connection_(c), segment_(segment), data_(data), bytes_(bytes) {}
  xcb_connection_t* connection_;
  xcb_shm_seg_t segment_;
  const std::uint8_t* data_;
  std::size_t bytes_;
};

}  // namespace tavrin::capture::x11
