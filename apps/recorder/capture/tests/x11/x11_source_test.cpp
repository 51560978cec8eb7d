// The X11 window source against a real X server: samples only on change and at most at the
// stream's rate, pictures of covered and resized windows, unmapping, destruction and the cursor.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "private_display.h"
#include "support.h"
#include "x11/x11_capture.h"

namespace tavrin::capture {
namespace {

using tavrin::capture::testing::eventually;
using tavrin::capture::testing::TestWindow;
using namespace std::chrono_literals;

struct Collected {
  std::mutex mutex;
  int samples = 0;
  FramePtr last;
  bool grab = true;
};

std::uint32_t centre_rgb(const FramePtr& frame) {
  return reinterpret_cast<const std::uint32_t*>(frame->row(frame->height / 2))[frame->width / 2] &
         0xFFFFFFu;
}

class X11Source : public ::testing::Test {
 protected:
  std::unique_ptr<CaptureSource> open_and_start(std::uint32_t window, bool cursor = false,
                                                int fps = 15) {
    auto source = backend.open_window(window);
    EXPECT_TRUE(source) << (source ? "" : source.error().message);
    if (!source) return nullptr;
    auto started = (*source)->start(StreamConfig{fps, cursor}, [this](Sample& sample) {
      FramePtr picture = collected.grab ? sample.picture() : nullptr;
      std::lock_guard lock(collected.mutex);
      ++collected.samples;
      if (picture) collected.last = picture;
    });
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    return std::move(*source);
  }
  int samples() {
    std::lock_guard lock(collected.mutex);
    return collected.samples;
  }
  FramePtr last() {
    std::lock_guard lock(collected.mutex);
    return collected.last;
  }
  // Waits until the stream has been quiet for half a second; the count then.
  int settled() {
    int before = samples();
    for (;;) {
      std::this_thread::sleep_for(500ms);
      const int now = samples();
      if (now == before) return now;
      before = now;
    }
  }
  bool last_is(std::uint32_t rgb) {
    return eventually([&] {
      FramePtr frame = last();
      return frame && centre_rgb(frame) == rgb;
    });
  }

  x11::X11CaptureBackend backend;
  Collected collected;
};

TEST_F(X11Source, SamplesOnlyWhenTheWindowChanges) {
  TestWindow window({"--size", "200", "150", "--color", "ff0000"});
  auto source = open_and_start(window.id());
  ASSERT_TRUE(source);
  ASSERT_TRUE(last_is(0xFF0000));
  EXPECT_EQ(last()->width, 200);
  EXPECT_EQ(last()->height, 150);

  const int quiet = settled();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(samples(), quiet) << "an unchanged window delivers no samples";

  // Other windows passing over it and going away do not change it either, although the server
  // reports the parts they uncover as damaged.
  {
    TestWindow passing({"--size", "120", "100", "--color", "00ff00"});
    for (int x = 0; x <= 150; x += 30) {
      ASSERT_TRUE(passing.command("move " + std::to_string(x) + " 20"));
    }
    ASSERT_TRUE(passing.command("move 600 600"));
    ASSERT_TRUE(passing.command("quit"));
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(samples(), quiet) << "uncovering is no change of the window";

  ASSERT_TRUE(window.paint(0x0000FF));
  ASSERT_TRUE(last_is(0x0000FF));
  EXPECT_GT(samples(), quiet);
  source->stop();
}

TEST_F(X11Source, SamplesAtMostAtTheStreamRate) {
  TestWindow window({"--size", "160", "120"});
  collected.grab = false;
  auto source = open_and_start(window.id(), false, 8);
  ASSERT_TRUE(source);
  settled();
  ASSERT_TRUE(window.command("animate 60"));
  const int before = samples();
  const auto began = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1500ms);
  const int during = samples() - before;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ASSERT_TRUE(window.command("animate 0"));
  source->stop();
  EXPECT_GT(during, 0);
  EXPECT_LE(during, 8 * elapsed + 2) << "60 changes a second are sampled at most 8 times";
}

TEST_F(X11Source, TheFirstSampleComesWhileOtherWindowsMove) {
  // Other windows changing around the start make the window's damage look like an uncovering;
  // the first sample must come all the same, even of a window that never changes again.
  TestWindow recorded({"--size", "200", "150", "--color", "ff0000"});
  TestWindow passing({"--size", "100", "80", "--color", "00ff00"});
  std::atomic<bool> moving = true;
  std::thread mover([&] {
    for (int x = 0; moving; x = (x + 7) % 700) {
      if (!passing.command("move " + std::to_string(x) + " 300")) break;
    }
  });
  for (int attempt = 0; attempt < 5 && !HasFailure(); ++attempt) {
    collected.last.reset();
    auto source = open_and_start(recorded.id());
    EXPECT_TRUE(source && last_is(0xFF0000)) << "no first sample at attempt " << attempt;
    if (source) source->stop();
  }
  moving = false;
  mover.join();
}

TEST_F(X11Source, CoveredWindowKeepsItsOwnPixels) {
  TestWindow recorded({"--size", "300", "200", "--color", "ff0000"});
  auto source = open_and_start(recorded.id());
  ASSERT_TRUE(source);
  ASSERT_TRUE(last_is(0xFF0000));
  TestWindow cover({"--size", "500", "400", "--color", "00ff00"});
  ASSERT_TRUE(cover.command("raise"));
  ASSERT_TRUE(recorded.paint(0x0000FF));
  ASSERT_TRUE(last_is(0x0000FF)) << "the covered window's drawing is seen, not the cover";
  // Uncovering it keeps what it drew while covered: its pixels are unchanged, so there is no
  // new sample (a lost picture would differ from the last one and be delivered).
  const int before = settled();
  ASSERT_TRUE(cover.command("move 800 600"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(samples(), before);
  source->stop();
}

TEST_F(X11Source, WindowPartlyOffTheScreenIsRecordedWhole) {
  TestWindow window({"--size", "300", "200", "--color", "ff0000"});
  auto source = open_and_start(window.id());
  ASSERT_TRUE(source);
  ASSERT_TRUE(last_is(0xFF0000));
  ASSERT_TRUE(window.command("move -150 -100"));
  ASSERT_TRUE(window.paint(0x0000FF));
  ASSERT_TRUE(last_is(0x0000FF));
  EXPECT_EQ(last()->width, 300);
  EXPECT_EQ(last()->height, 200);
  const auto* top_left = reinterpret_cast<const std::uint32_t*>(last()->row(0));
  EXPECT_EQ(top_left[0] & 0xFFFFFFu, 0x0000FFu) << "the part off the screen is there too";
  source->stop();
}

TEST_F(X11Source, WindowInAFrameIsReadWithoutItsFrame) {
  // As under a reparenting window manager: the frame is redirected, the window read out of it,
  // also where the frame lies off the screen and while something covers it.
  TestWindow window({"--framed", "--size", "240", "160", "--color", "ff0000"});
  auto source = open_and_start(window.id());
  ASSERT_TRUE(source);
  ASSERT_TRUE(last_is(0xFF0000));
  ASSERT_TRUE(window.command("move -100 -60"));
  TestWindow cover({"--size", "400", "300", "--color", "00ff00"});
  ASSERT_TRUE(cover.command("raise"));
  ASSERT_TRUE(window.paint(0x0000FF));
  ASSERT_TRUE(last_is(0x0000FF));
  const FramePtr picture = last();
  ASSERT_EQ(picture->width, 240);
  ASSERT_EQ(picture->height, 160);
  for (auto [x, y] : {std::pair{0, 0}, {239, 0}, {0, 159}, {239, 159}}) {
    EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(picture->row(y))[x] & 0xFFFFFFu, 0x0000FFu)
        << "no frame grey at " << x << "," << y;
  }
  ASSERT_TRUE(window.command("resize 200 120"));
  ASSERT_TRUE(window.paint(0xFF00FF));
  ASSERT_TRUE(eventually([&] {
    FramePtr frame = last();
    return frame && frame->width == 200 && centre_rgb(frame) == 0xFF00FF &&
           (reinterpret_cast<const std::uint32_t*>(frame->row(119))[199] & 0xFFFFFF) == 0xFF00FF;
  }));
  source->stop();
}

TEST_F(X11Source, FollowsResizeUnmapAndDestruction) {
  TestWindow window({"--size", "200", "150", "--color", "ff0000"});
  auto source = open_and_start(window.id());
  ASSERT_TRUE(source);
  ASSERT_TRUE(last_is(0xFF0000));

  ASSERT_TRUE(window.command("resize 320 180"));
  ASSERT_TRUE(window.paint(0x00FF00));
  ASSERT_TRUE(eventually([&] {
    FramePtr frame = last();
    return frame && frame->width == 320 && frame->height == 180 && centre_rgb(frame) == 0x00FF00;
  }));

  ASSERT_TRUE(window.command("unmap"));
  const int hidden = settled();
  ASSERT_TRUE(window.paint(0x0000FF));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(samples(), hidden) << "an unmapped window delivers nothing";
  ASSERT_TRUE(window.command("map"));
  ASSERT_TRUE(last_is(0x0000FF));

  ASSERT_TRUE(window.command("quit"));
  const int gone = settled();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(samples(), gone);
  source->stop();  // harmless after the stream ended by itself
}

TEST_F(X11Source, OnlyOnScreenApplicationWindowsCanBeOpened) {
  auto code = [&](std::uint32_t id) {
    auto source = backend.open_window(id);
    return source ? std::optional<CaptureFailure>() : source.error().failure;
  };
  EXPECT_EQ(code(0), CaptureFailure::missing_window);
  std::uint32_t gone_id;
  {
    TestWindow gone;
    gone_id = gone.id();
    ASSERT_TRUE(gone.command("quit"));
  }
  // The server destroys a window once it has seen its client go, which may be a moment later.
  EXPECT_TRUE(eventually([&] { return code(gone_id) == CaptureFailure::missing_window; }));

  TestWindow hidden;
  ASSERT_TRUE(hidden.command("unmap"));
  EXPECT_TRUE(eventually([&] { return code(hidden.id()) == CaptureFailure::missing_window; }));
  ASSERT_TRUE(hidden.command("map"));
  EXPECT_TRUE(eventually([&] { return code(hidden.id()) == std::nullopt; }));
}

TEST_F(X11Source, CursorIsDrawnInOnlyWhenAsked) {
  // The pointer is the display's: a display of its own keeps other tests from moving it.
  tavrin::testing::PrivateDisplay display;
  TestWindow window({"--size", "200", "200", "--pos", "0", "0", "--color", "ff0000"});
  ASSERT_TRUE(tavrin::capture::testing::run_for_output({"xdotool", "mousemove", "100", "100"}));
  auto count_cursor_pixels = [](const FramePtr& frame) {
    int other = 0;
    for (int y = 80; y < 130; ++y) {
      for (int x = 80; x < 130; ++x) {
        if ((reinterpret_cast<const std::uint32_t*>(frame->row(y))[x] & 0xFFFFFFu) != 0xFF0000u) {
          ++other;
        }
      }
    }
    return other;
  };
  {
    auto source = open_and_start(window.id(), false);
    ASSERT_TRUE(last_is(0xFF0000));
    EXPECT_EQ(count_cursor_pixels(last()), 0);
    source->stop();
  }
  collected.last.reset();
  {
    auto source = open_and_start(window.id(), true);
    ASSERT_TRUE(eventually([&] { return last() != nullptr; }));
    EXPECT_GT(count_cursor_pixels(last()), 0) << "the pointer over the window is drawn in";
    // Moving the pointer over the window is a change of its picture.
    const int before = settled();
    ASSERT_TRUE(tavrin::capture::testing::run_for_output({"xdotool", "mousemove", "60", "60"}));
    EXPECT_TRUE(eventually([&] { return samples() > before; }));
    source->stop();
  }
}

}  // namespace
}  // namespace tavrin::capture
