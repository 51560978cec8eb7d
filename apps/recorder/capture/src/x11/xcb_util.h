// Ownership helpers for XCB: replies and errors are malloc'd by XCB and freed with free();
// connections are closed with xcb_disconnect.
#pragma once

#include <xcb/xcb.h>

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

}  // namespace tavrin::capture::x11
