// The X tasks that the window capture, the window list, the access checks and the input watch
// share, one helper each: owning XCB replies and connections, opening the display, asking once
// what extensions it offers, and reading pictures of drawables.
//
// Ownership: replies and errors are malloc'd by XCB and freed with free(); connections are
// closed with xcb_disconnect. None of these helpers is thread-safe: a connection belongs to one
// thread at a time.
#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string_view>

#include "capture_failure.h"
#include "frame.h"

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

// Why a display cannot serve window capture.
enum class DisplayFailure : std::uint8_t {
  no_display,         // no connection to $DISPLAY
  no_screen,          // the display has no default screen
  no_window_capture,  // Composite 0.2 or later and DAMAGE are not both offered
  no_answer,          // the display stopped answering while it was asked
};

// A text for logs.
std::string_view describe(DisplayFailure failure);

// The capture failure a display failure stands for: X11 has no capture permission, so a display
// that cannot be opened or offers no window capture is a missing permission; a display that
// stops answering is a plain failure.
std::unexpected<CaptureError> fail_display(DisplayFailure failure);

// A connection to $DISPLAY with its default screen.
struct Display {
  Connection connection;
  xcb_screen_t* screen = nullptr;
};
std::expected<Display, DisplayFailure> open_display();

// What a display offers, asked once per connection. An extension counts only once its version
// has been agreed: the server answers an extension's requests only after that.
struct Extensions {
  bool composite = false;  // Composite 0.2 or later: redirect one window, name its pixmap
  bool damage = false;     // DAMAGE 1.1
  std::uint8_t damage_event = 0;
  bool shm = false;     // MIT-SHM
  bool xfixes = false;  // XFixes 2 or later: the cursor's picture and its changes
  std::uint8_t xfixes_event = 0;
  bool record = false;           // RECORD
  bool resource = false;         // X-Resource 1.2 or later: the process behind a client
  std::uint8_t xtest_major = 0;  // XTEST's request number; 0 without XTEST
  bool msb_first = false;        // the server's image byte order

  bool window_capture() const { return composite && damage; }
};
Extensions probe_extensions(xcb_connection_t* c);

// The probe, for a connection that is to capture windows: no_window_capture without Composite
// 0.2 and DAMAGE, no_answer when the connection broke while it was asked.
std::expected<Extensions, DisplayFailure> window_capture_extensions(xcb_connection_t* c);

// Looks an atom up, creating it; XCB_ATOM_NONE on failure.
xcb_atom_t intern_atom(xcb_connection_t* c, const char* name, bool only_if_exists = false);

// The bits per pixel of images of this depth on this server; 0 for a depth it does not have.
int bits_per_pixel(xcb_connection_t* c, std::uint8_t depth);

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

// Reads rectangles of 32-bit pictures out of windows and pixmaps. With MIT-SHM the server writes
// into one segment that grows with the largest picture asked for; without it, or once a segment
// cannot be attached, every read is a plain GetImage. The one fallback rule: a shared-memory
// read that the server refuses is asked again as a plain GetImage (the shared-memory read refuses
// windows that reach beyond the screen's edge, which the plain read takes from the window's own
// pixels).
class ImageReader {
 public:
  ImageReader(xcb_connection_t* c, const Extensions& extensions);
  ImageReader(const ImageReader&) = delete;
  ImageReader& operator=(const ImageReader&) = delete;

  // The pixels of the w × h rectangle at (x, y) of `drawable`, rows w × 4 bytes apart in the
  // server's byte order, valid until the next read; null when the server refuses both reads
  // (the drawable is gone, unmapped, or smaller than asked). REQUIRES: a drawable of 32 bits a
  // pixel, w and h at least 1.
  const std::uint8_t* read(xcb_drawable_t drawable, int x, int y, int w, int h);

  // Whether the server writes its pixels X, R, G, B (to be turned around) rather than B, G, R, X.
  bool msb_first() const { return msb_first_; }

 private:
  const std::uint8_t* read_shared(xcb_drawable_t drawable, int x, int y, int w, int h);

  xcb_connection_t* connection_;
  bool shm_usable_;
  bool msb_first_;
  std::unique_ptr<ShmSegment> shm_;
  Reply<xcb_get_image_reply_t> plain_;
};

// Copies w × h pixels as read by ImageReader into `out` (of that size) as opaque BGRA.
void store_opaque_bgra(const std::uint8_t* pixels, int w, int h, bool msb_first, Frame& out);

}  // namespace tavrin::capture::x11
