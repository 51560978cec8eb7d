// The start's waits on the session bus, each bounded: a bus that accepts a connection and never
// answers, or that goes away, ends the start with a sentence naming it, never a launch that hangs
// with no window and no word; and an INT, a TERM or an HUP that comes while the start waits on it
// ends the process at once, by that signal (nothing has started that could be kept).
//
// The start talks to the bus through GLib's shared connection (the application's registration,
// the status item, the web view) and, for the accessibility bridge, through a connection of its
// own. connect_session_bus makes the shared connection within the bound, so nothing later waits on
// a connection being made; StartWatch then asks the bus for an answer every second until the start
// has ended, from a thread of its own, whatever the main thread waits in.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace tavrin::shell {

// How long the start waits for any answer of the bus.
inline constexpr std::chrono::milliseconds kBusBound{5000};

enum class BusAnswer {
  answers,
  silent,  // no answer within the bound
  gone,    // no connection, or it closed
};

struct BusCheck {
  BusAnswer answer = BusAnswer::gone;
  bool name_owned = false;  // whether `owner_of` has an owner there (asked for only when given)
};

// The one look at the bus at `address`: a connection of its own (the shared one may be a closed
// one, kept from before a wait), made and asked within `bound`; with `owner_of`, whether that name
// has an owner there. A quit signal meanwhile ends the process at once.
BusCheck check_bus(const std::string& address, const std::string& owner_of = {},
                   std::chrono::milliseconds bound = kBusBound);

// Ends the process at once by the quit signal that came, if one did: for the waits of the start
// outside its loop, where nothing could yet be kept.
void end_at_quit_signal();

// The shared session-bus connection, made within the bound, and watched from then until the start
// has ended: a bus that does not answer (within the bound, at any time of the start) or that
// closes ends the process with a sentence that names it, and a quit signal that comes while the
// bus keeps the start waiting ends it at once. With no bus address given (`address` empty), a bus
// that refuses the connection leaves the application to run without one, as its registration then
// does. Once the start has ended, the bus's end ends Tavrin in order, as a TERM does, with a line
// that says why.
class StartWatch {
 public:
  explicit StartWatch(std::string address);
  ~StartWatch();
  StartWatch(const StartWatch&) = delete;
  StartWatch& operator=(const StartWatch&) = delete;

  // The setup has run (on the main thread, in the loop): the start ends once the bus has answered
  // after it, so has taken what the setup sent (the status item's registration among it).
  void set_up();
  // Ends the watch now: a launch that handed over to a running copy has nothing more to start.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::shell
