#include "x11/xcb_util.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <cstring>

namespace tavrin::capture::x11 {

OpenResult open_display() {
  OpenResult result;
  int screen_number = 0;
  Connection c(xcb_connect(nullptr, &screen_number));
  if (!c || xcb_connection_has_error(c.get())) {
    result.error = "cannot open the X display: screen capture permission is not available";
    return result;
  }
  const xcb_setup_t* setup = xcb_get_setup(c.get());
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    result.error = "the X display has no screen: screen capture permission is not available";
    return result;
  }
  result.display.screen = it.data;
  result.display.connection = std::move(c);
  return result;
}

bool has_extension(xcb_connection_t* c, const char* name) {
  Reply<xcb_query_extension_reply_t> reply(xcb_query_extension_reply(
      c, xcb_query_extension(c, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply && reply->present;
}

xcb_atom_t intern_atom(xcb_connection_t* c, const char* name, bool only_if_exists) {
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c,
                            xcb_intern_atom(c, only_if_exists ? 1 : 0,
                                            static_cast<std::uint16_t>(std::strlen(name)), name),
                            nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::unique_ptr<ShmSegment> ShmSegment::create(xcb_connection_t* c, std::size_t bytes) {
  const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return nullptr;
  void* address = ::shmat(id, nullptr, SHM_RDONLY);
  if (address == reinterpret_cast<void*>(-1)) {
    ::shmctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  const xcb_shm_seg_t segment = xcb_generate_id(c);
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
  xcb_shm_detach(connection_, segment_);
  ::shmdt(data_);
}

}  // namespace tavrin::capture::x11
