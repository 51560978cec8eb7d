// The application context: identity, the window `main`, security (HTTP allow-list, opener
// schemes, asset scope, which windows may use the framework services), the updater's settings, the
// default window icon and the embedded page. Built once at start-up from compiled-in values only.
#pragma once

#include "tavrin/desktop/context.h"

namespace tavrin::shell {

// Builds the whole context around the embedded page's asset table. No input or output; it cannot
// fail on its fixed data.
desktop::Context build_app_context(const desktop::AssetTable& assets);

// The body of the start-up thread: build_app_context over the executable's own page.
desktop::Context generate_context_closure();

// The settings of the window `chooser`, which the shell builds on demand.
desktop::WindowSpec chooser_window_spec();

// The default window icon: 32 x 32 opaque grey pixels, a near-black field with the brand glyph.
desktop::RgbaImage default_window_icon();

}  // namespace tavrin::shell
