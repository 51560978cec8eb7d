/*
 * Implements the shared X helpers: opening the display at its chosen screen, probing extensions in
 * two pipelined round trips, interning atoms and reading pictures of drawables. Reading goes
 * through ImageReader, which owns an optional ShmSegment and the last GetImage reply. read tries
 * shared memory first and falls back to a plain GetImage, and its pointer refers to whichever
 * buffer was filled, so it holds only until the next read. store_opaque_bgra then copies those
 * pixels into a Frame, swapping bytes when the server is MSB-first.
 */
#include "x11/xcb_util.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/record.h>
#include <xcb/res.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

#include <cstring>
#include <string>

namespace tavrin::capture::x11 {

// Every enumerator returns inside the switch; the last line is reached only for a value outside
// the enumeration.
std::string_view describe(DisplayFailure failure) {
  switch (failure) {
    case DisplayFailure::no_display:
      return "cannot open the X display: screen capture permission is not available";
    case DisplayFailure::no_screen:
      return "the X display has no screen: screen capture permission is not available";
    case DisplayFailure::no_window_capture:
      return "the X display offers no window capture (Composite and DAMAGE are needed): screen "
             "capture permission is not available";
    case DisplayFailure::no_answer:
      return "the X display does not answer";
  }
  return "the X display failed";
}

std::unexpected<CaptureError> fail_display(DisplayFailure failure) {
  const CaptureFailure kind =
      failure == DisplayFailure::no_answer ? CaptureFailure::failed : CaptureFailure::permission;
  return fail(kind, std::string(describe(failure)));
}

std::expected<Display, DisplayFailure> open_display() {
  int screen_number = 0;
  // A null name means $DISPLAY, and xcb_connect fills screen_number from its screen part, so
  // ":0.1" gives 1; xcb_connect returns a connection object even on failure, hence the error check
  // besides the null check.
  Connection c(xcb_connect(nullptr, &screen_number));
  if (!c || xcb_connection_has_error(c.get())) {
    return std::unexpected(DisplayFailure::no_display);
  }
  const xcb_setup_t* setup = xcb_get_setup(c.get());
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  // If the setup lists fewer screens than asked, rem reaches 0 and no_screen follows; it.data
  // points into setup data owned by the connection, so the screen pointer is good only while the
  // moved Connection lives.
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return std::unexpected(DisplayFailure::no_screen);
  return Display{std::move(c), it.data};
}

namespace {

bool present(const xcb_query_extension_reply_t* extension) {
  return extension && extension->present;
}

}  // namespace

Extensions probe_extensions(xcb_connection_t* c) {
  // Every question is sent before the first answer is read: two round trips in all.
  xcb_extension_t* const wanted[] = {&xcb_composite_id, &xcb_damage_id, &xcb_shm_id, &xcb_xfixes_id,
                                     &xcb_record_id,    &xcb_res_id,    &xcb_test_id};
  // All QueryExtension requests go out together, and the get calls then collect their answers: the
  // first of the two round trips.
  for (xcb_extension_t* extension : wanted) xcb_prefetch_extension_data(c, extension);
  const xcb_query_extension_reply_t* composite = xcb_get_extension_data(c, &xcb_composite_id);
  const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  const xcb_query_extension_reply_t* record = xcb_get_extension_data(c, &xcb_record_id);
  const xcb_query_extension_reply_t* resource = xcb_get_extension_data(c, &xcb_res_id);
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c, &xcb_test_id);

  // Cookies of extensions that are not there stay empty and are never read.
  const auto composite_cookie = present(composite) ? xcb_composite_query_version(c, 0, 4)
                                                   : xcb_composite_query_version_cookie_t{};
  const auto damage_cookie =
      present(damage) ? xcb_damage_query_version(c, 1, 1) : xcb_damage_query_version_cookie_t{};
  const auto shm_cookie =
      present(shm) ? xcb_shm_query_version(c) : xcb_shm_query_version_cookie_t{};
  const auto xfixes_cookie =
      present(xfixes) ? xcb_xfixes_query_version(c, 4, 0) : xcb_xfixes_query_version_cookie_t{};
  const auto record_cookie = present(record) ? xcb_record_query_version(c, XCB_RECORD_MAJOR_VERSION,
                                                                        XCB_RECORD_MINOR_VERSION)
                                             : xcb_record_query_version_cookie_t{};
  const auto resource_cookie =
      present(resource) ? xcb_res_query_version(c, 1, 2) : xcb_res_query_version_cookie_t{};

  Extensions found;
  if (present(composite)) {
    Reply<xcb_composite_query_version_reply_t> version(
        xcb_composite_query_version_reply(c, composite_cookie, nullptr));
    // Accepts 0.2 and later and any major above 0, so a server agreeing on 0.1 leaves composite
    // false.
    found.composite = version && (version->major_version > 0 || version->minor_version >= 2);
  }
  if (present(damage)) {
    Reply<xcb_damage_query_version_reply_t> version(
        xcb_damage_query_version_reply(c, damage_cookie, nullptr));
    found.damage = version != nullptr;
    // The event base comes from the extension query, not the version reply, and is what DAMAGE
    // event types are offset from.
    found.damage_event = damage->first_event;
  }
  if (present(shm)) {
    Reply<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(c, shm_cookie, nullptr));
    found.shm = version != nullptr;
  }
  if (present(xfixes)) {
    Reply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(c, xfixes_cookie, nullptr));
    found.xfixes = version && version->major_version >= 2;
    found.xfixes_event = xfixes->first_event;
  }
  if (present(record)) {
    Reply<xcb_record_query_version_reply_t> version(
        xcb_record_query_version_reply(c, record_cookie, nullptr));
    found.record = version != nullptr;
  }
  if (present(resource)) {
    Reply<xcb_res_query_version_reply_t> version(
        xcb_res_query_version_reply(c, resource_cookie, nullptr));
    // A server at 1.1 fails this test, while 1.2 and 2.0 pass.
    found.resource = version && (version->server_major > 1 ||
                                 (version->server_major == 1 && version->server_minor >= 2));
  }
  // XTEST is kept without a version request: only its major opcode, with 0 standing for absent.
  found.xtest_major = present(xtest) ? xtest->major_opcode : 0;
  found.msb_first = xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  return found;
}

std::expected<Extensions, DisplayFailure> window_capture_extensions(xcb_connection_t* c) {
  const Extensions extensions = probe_extensions(c);
  // The probe reports no failure itself; a connection that broke while it was asked shows only
  // here, and every reply above was then null.
  if (xcb_connection_has_error(c)) return std::unexpected(DisplayFailure::no_answer);
  if (!extensions.window_capture()) return std::unexpected(DisplayFailure::no_window_capture);
  return extensions;
}

// The name length is cast to the protocol's 16-bit field; with only_if_exists, a name the server
// does not know yields XCB_ATOM_NONE rather than a new atom.
xcb_atom_t intern_atom(xcb_connection_t* c, const char* name, bool only_if_exists) {
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c,
                            xcb_intern_atom(c, only_if_exists ? 1 : 0,
                                            static_cast<std::uint16_t>(std::strlen(name)), name),
                            nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

int bits_per_pixel(xcb_connection_t* c, std::uint8_t depth) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  // The answer comes from the connection setup with no request; the first format listing this
  // depth wins.
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
    if (it.data->depth == depth) return it.data->bits_per_pixel;
  }
  return 0;
}

std::unique_ptr<ShmSegment> ShmSegment::create(xcb_connection_t* c, std::size_t bytes) {
  // Mode 0600 keeps the segment to this user, and the local mapping is read-only because only the
  // server writes into it.
  const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return nullptr;
  void* address = ::shmat(id, nullptr, SHM_RDONLY);
  if (address == reinterpret_cast<void*>(-1)) {
    ::shmctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  const xcb_shm_seg_t segment = xcb_generate_id(c);
  // The checked attach waits for the server's verdict, so a server that cannot attach the memory
  // is seen here. IPC_RMID follows whatever the outcome: the segment lives while either side is
  // attached and vanishes once both detach.
  Error error(xcb_request_check(c, xcb_shm_attach_checked(c, segment, id, 0)));
  ::shmctl(id, IPC_RMID, nullptr);
  if (error) {
    ::shmdt(address);
    return nullptr;
  }
  // One call maps every page in, instead of a fault per page on the first read (kernels older
  // than 5.14 refuse the advice, and the reads fault the pages in as before).
  ::madvise(address, bytes, MADV_POPULATE_READ);
  return std::unique_ptr<ShmSegment>(
      new ShmSegment(c, segment, static_cast<const std::uint8_t*>(address), bytes));
}

ShmSegment::~ShmSegment() {
  // Releases the server's attachment and the local mapping; with removal already marked, the
  // memory goes once the server has detached too.
  xcb_shm_detach(connection_, segment_);
  ::shmdt(data_);
}

ImageReader::ImageReader(xcb_connection_t* c, const Extensions& extensions)
    : connection_(c), shm_usable_(extensions.shm), msb_first_(extensions.msb_first) {}

const std::uint8_t* ImageReader::read_shared(xcb_drawable_t drawable, int x, int y, int w, int h) {
  // Four bytes a pixel, so 800 × 600 needs 1,920,000 bytes. The segment is reused while it is
  // large enough and replaced only by a larger one.
  const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
  if (!shm_ || shm_->bytes() < bytes) {
    shm_.reset();
    shm_ = ShmSegment::create(connection_, bytes);
    if (!shm_) {
      // A failed create turns shared memory off for the rest of this reader's life; later reads go
      // straight to GetImage.
      shm_usable_ = false;
      return nullptr;
    }
  }
  Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
      connection_,
      xcb_shm_get_image(connection_, drawable, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w),
                        static_cast<std::uint16_t>(h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                        shm_->segment(), 0),
      nullptr));
  // The reply confirms the write and carries no pixels. A refused read returns null without
  // turning shared memory off, so read retries with GetImage only for this call.
  return reply ? shm_->data() : nullptr;
}

const std::uint8_t* ImageReader::read(xcb_drawable_t drawable, int x, int y, int w, int h) {
  // Frees the previous plain reply first, which ends the validity of a pointer from an earlier
  // read.
  plain_.reset();
  if (shm_usable_) {
    if (const std::uint8_t* pixels = read_shared(drawable, x, y, w, h)) return pixels;
  }
  const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
  plain_.reset(xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(x),
                    static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w),
                    static_cast<std::uint16_t>(h), ~0u),
      nullptr));
  // A reply shorter than w × h × 4 bytes counts as a failure, so callers never read past its data.
  if (!plain_ || static_cast<std::size_t>(xcb_get_image_data_length(plain_.get())) < bytes) {
    plain_.reset();
    return nullptr;
  }
  return xcb_get_image_data(plain_.get());
}

// The input steps w × 4 bytes a row while each output row comes from out.row(y), so the frame's
// stride may differ. On a little-endian host an MSB-first pixel with bytes X, R, G, B loads as
// 0xBBGGRRXX; after the swap and OR it is 0xFFRRGGBB, stored as B, G, R, 0xFF.
void store_opaque_bgra(const std::uint8_t* pixels, int w, int h, bool msb_first, Frame& out) {
  // 32-bit pixels, rows w × 4 bytes apart; the byte that is not colour is made opaque.
  for (int y = 0; y < h; ++y) {
    const auto* in =
        reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::size_t>(y) * w * 4);
    auto* row = reinterpret_cast<std::uint32_t*>(out.row(y));
    if (msb_first) {
      for (int x = 0; x < w; ++x) row[x] = __builtin_bswap32(in[x]) | 0xFF000000u;
    } else {
      for (int x = 0; x < w; ++x) row[x] = in[x] | 0xFF000000u;
    }
  }
}

}  // namespace tavrin::capture::x11
