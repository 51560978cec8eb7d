// The status item menu's accelerator texts as the key and modifiers shown beside an item.
#include <gtest/gtest.h>

#include <string>

#include "internal.h"

namespace tavrin::desktop::detail {
namespace {

struct Case {
  std::string text;
  bool parsed;
  guint key;
  GdkModifierType mods;
};

constexpr auto kNone = static_cast<GdkModifierType>(0);
constexpr auto kCtrl = GDK_CONTROL_MASK;
constexpr auto kCtrlAlt = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_MOD1_MASK);
constexpr auto kAltShiftSuper =
    static_cast<GdkModifierType>(GDK_MOD1_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK);

TEST(ParseAccelerator, KnownModifiersAndKeysOnly) {
  const Case cases[] = {
      {"Ctrl+Q", true, GDK_KEY_Q, kCtrl},
      {"Control+q", true, GDK_KEY_q, kCtrl},
      {"Ctrl+Alt+P", true, GDK_KEY_P, kCtrlAlt},
      {"Option+Shift+Cmd+F1", true, GDK_KEY_F1, kAltShiftSuper},
      {"Alt+Shift+Super+F1", true, GDK_KEY_F1, kAltShiftSuper},
      {"Command+Alt+Shift+F1", true, GDK_KEY_F1, kAltShiftSuper},
      {"Escape", true, GDK_KEY_Escape, kNone},
      // No key, an unknown key, or a modifier word this layer does not know.
      {"", false, 0, kNone},
      {"Ctrl+", false, 0, kNone},
      {"Ctrl+NoSuchKey", false, 0, kNone},
      {"CmdOrCtrl+Q", false, 0, kNone},
      {"CommandOrControl+Q", false, 0, kNone},
      {"Hyper+Ctrl+Q", false, 0, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    guint key = 0;
    GdkModifierType mods = kNone;
    ASSERT_EQ(parse_accelerator(c.text, key, mods), c.parsed);
    if (!c.parsed) continue;
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(mods, c.mods);
  }
}

}  // namespace
}  // namespace tavrin::desktop::detail
