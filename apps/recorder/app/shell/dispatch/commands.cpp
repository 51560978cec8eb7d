/*
 * Maps each Command to the name the page calls and the Mode it runs in, and maps a name back to
 * its Command. The kCommands table is indexed by the enum's underlying value, so its rows must
 * stay in the enum's order; command_name and command_mode read a row directly. find_command first
 * switches on the name's length, then hands only the commands of that length to among, which
 * compares each candidate's table name with the given name.
 */
#include "shell/dispatch/commands.h"

#include <array>
#include <initializer_list>

namespace tavrin::shell {
namespace {

// One table row: the exact name the page sends and the Mode the command runs in.
struct Entry {
  std::string_view name;
  Mode mode;
};

// Indexed by Command.
constexpr std::array<Entry, kCommandCount> kCommands{{
    {"relaunch", Mode::sync},
    {"open_take", Mode::sync},
    {"list_takes", Mode::blocking},
    {"remove_take", Mode::sync},
    {"open_window", Mode::sync},
    {"hide_window", Mode::sync},
    {"list_windows", Mode::sync},
    {"sign_message", Mode::sync},
    {"open_chooser", Mode::task},
    {"glass_active", Mode::sync},
    {"set_tray_menu", Mode::sync},
    {"stop_recording", Mode::blocking},
    {"upload_process", Mode::blocking},
    {"upload_segment", Mode::blocking},
    {"set_tray_label", Mode::sync},
    {"start_recording", Mode::sync},
    {"chooser_session", Mode::sync},
    {"reveal_recording", Mode::sync},
    {"recording_preview", Mode::sync},
    {"current_recording", Mode::sync},
    {"discard_recording", Mode::sync},
    {"prepare_timelapse", Mode::blocking},
    {"recorder_public_key", Mode::sync},
    {"set_recording_paused", Mode::sync},
    {"prepare_segment_file", Mode::blocking},
    {"open_screen_settings", Mode::sync},
    {"screen_access_granted", Mode::sync},
    {"request_screen_access", Mode::sync},
    {"input_access_granted", Mode::sync},
    {"request_input_access", Mode::sync},
    {"check_recorder_update", Mode::task},
    {"install_recorder_update", Mode::task},
}};

// Tries the candidates in order and returns the first whose table name equals name byte for byte,
// or nullopt. For example, "open_window" reaches case 11, misses remove_take, and matches
// open_window.
std::optional<Command> among(std::string_view name, std::initializer_list<Command> candidates) {
  for (const Command command : candidates) {
    if (command_name(command) == name) return command;
  }
  return std::nullopt;
}

}  // namespace

// The enum value is the row index. For example, open_take has value 1 and gives "open_take".
std::string_view command_name(Command command) {
  return kCommands[static_cast<std::size_t>(command)].name;
}

Mode command_mode(Command command) {
  return kCommands[static_cast<std::size_t>(command)].mode;
}

std::optional<Command> find_command(std::string_view name) {
  // The length picks the few names worth comparing; most lengths have none.
  using enum Command;
  // Each case must list every command whose name has that byte length; a command left out of its
  // case can never be found. For example, "hide_window" is 11 bytes and is found only through case
  // 11.
  switch (name.size()) {
    case 8:
      return among(name, {relaunch});
    case 9:
      return among(name, {open_take});
    case 10:
      return among(name, {list_takes});
    case 11:
      return among(name, {remove_take, open_window, hide_window});
    case 12:
      return among(name, {list_windows, sign_message, open_chooser, glass_active});
    case 13:
      return among(name, {set_tray_menu});
    case 14:
      return among(name, {stop_recording, upload_process, upload_segment, set_tray_label});
    case 15:
      return among(name, {start_recording, chooser_session});
    case 16:
      return among(name, {reveal_recording});
    case 17:
      return among(name,
                   {recording_preview, current_recording, discard_recording, prepare_timelapse});
    case 19:
      return among(name, {recorder_public_key});
    case 20:
      return among(name, {set_recording_paused, prepare_segment_file, open_screen_settings,
                          input_access_granted, request_input_access});
    case 21:
      return among(name, {check_recorder_update, screen_access_granted, request_screen_access});
    case 23:
      return among(name, {install_recorder_update});
    // Lengths 0 to 7, 18, 22 and anything over 23 match no command name.
    default:
      return std::nullopt;
  }
}

// Appends a fixed sentence to the name. For example, "relaunch" gives "relaunch is not available
// in this build yet."
std::string command_not_available(std::string_view name) {
  return std::string(name) + " is not available in this build yet.";
}

}  // namespace tavrin::shell
