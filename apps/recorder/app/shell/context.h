// The application context: identity, the window `main`, security (HTTP allow-list, opener
// schemes, asset scope, which windows may use the framework services and which commands), the
// updater's settings, the default window icon and the embedded page. Built once at start-up from
// compiled-in values only.
#pragma once

#include <array>
#include <string_view>

#include "tavrin/desktop/context.h"

namespace tavrin::shell {

// Builds the whole context around the embedded page's asset table. No input or output; it cannot
// fail on its fixed data.
desktop::Context build_app_context(const desktop::AssetTable& assets);

// The body of the start-up thread: build_app_context over the executable's own page.
desktop::Context generate_context_closure();

// The settings of the window `chooser`, which the shell builds on demand.
desktop::WindowSpec chooser_window_spec();

// The commands the chooser window's page calls, and the only ones it may call.
inline constexpr std::array<std::string_view, 5> kChooserCommands = {
    "glass_active", "input_access_granted", "request_input_access", "chooser_session",
    "list_windows"};

// The events the chooser window's page sends to the panel, and the only ones it may send: its
// choice. Closing the window, its other answer, is told by the application (chooser-closed).
inline constexpr std::array<std::string_view, 1> kChooserEvents = {"chooser-confirm"};

// The default window icon: 32 x 32 opaque grey pixels, a near-black field with the brand glyph.
desktop::RgbaImage default_window_icon();

}  // namespace tavrin::shell
