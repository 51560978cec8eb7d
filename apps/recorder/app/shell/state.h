// The application's managed state: plain data owned by the start-up, each part behind its own
// mutex and held only for reads and writes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "recording/recorder_state.h"
#include "recording/recording_commands.h"
#include "tavrin/base/json.h"
#include "updates/update_state.h"

namespace tavrin::shell {

// What the chooser window was opened for.
struct ChooserSession {
  std::string artwork_id;
  std::string title;
  std::optional<std::string> remembered_app;
  std::optional<std::string> remembered_title;
  bool select = false;
  bool operator==(const ChooserSession&) const = default;
};

// {"artworkId","title","rememberedApp","rememberedTitle","select"} in this order; the remembered
// window's fields are null when none.
Json chooser_session_json(const ChooserSession& session);

// The chooser session, stored by open_chooser and read (not cleared) by chooser_session. It
// outlives the chooser window.
struct ChooserState {
  std::mutex mutex;
  std::optional<ChooserSession> session;
};

// Whether each window received the glass effect, by label.
struct GlassState {
  std::mutex mutex;
  std::map<std::string, bool> flags;
};

// The status item's clicks that go to the page, while the page does not listen yet: the menu of
// the start offers entries that the page carries out ("New artwork…", "Manage library") before
// the page has loaded. The page listens once it has sent its first menu. Main thread only.
struct TrayClicks {
  bool page_listens = false;
  std::vector<std::string> held;  // ids, in the order clicked
};

struct AppState {
  updates::UpdateState update;
  // The recording in progress, if any.
  recording::RecorderState recorder;
  // The recording commands over `recorder`; made with the dispatcher, once the application exists
  // (their progress reports go to its windows).
  std::unique_ptr<recording::RecordingCommands> recording;
  ChooserState chooser;
  // Registered by the setup hook; none before it (glass_active then answers false).
  std::shared_ptr<GlassState> glass;
  TrayClicks tray;
  // Tells a launch that comes from now on that this copy is ending (startup.cpp: mark_ending);
  // called on the main thread as the quit begins. Empty in tests.
  std::function<void()> quit_begun;
};

}  // namespace tavrin::shell
