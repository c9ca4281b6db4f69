// The Caps Lock state: the probe that tests set, no keyboard without a display, and the X
// server's indicator when the test runs beside one (the xvfb run registers it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/keyboard.h"

// Last: the X headers define macros (None, Bool, Status) that the others use as names.
// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
// clang-format on

namespace kb = platform::keyboard;

namespace {

class KeyboardTest : public ::testing::Test {
 protected:
  void TearDown() override { kb::setCapsLockProbe({}); }
};

// Sets or clears the core keyboard's locked Lock modifier, as pressing Caps Lock does.
bool lockCaps(::Display* display, bool on) {
  if (!XkbLockModifiers(display, XkbUseCoreKbd, LockMask, on ? LockMask : 0)) return false;
  XSync(display, False);
  return true;
}

}  // namespace

TEST_F(KeyboardTest, ProbeAnswersOnEveryWindowSystemUntilCleared) {
  struct Case {
    kb::WindowSystem windows;
    bool probe;
  };
  const Case cases[] = {{kb::WindowSystem::Offscreen, true},
                        {kb::WindowSystem::Offscreen, false},
                        {kb::WindowSystem::X11, true},
                        {kb::WindowSystem::X11, false}};
  for (const Case& c : cases) {
    const bool answer = c.probe;
    kb::setCapsLockProbe([answer] { return answer; });
    EXPECT_EQ(kb::capsLockOn(c.windows), c.probe) << int(c.windows);
  }
  kb::setCapsLockProbe({});
  EXPECT_FALSE(kb::capsLockOn(kb::WindowSystem::Offscreen));
}

TEST_F(KeyboardTest, NoServerMeansOff) {
  const char* saved = std::getenv("DISPLAY");
  const std::string keep = saved ? saved : "";
  setenv("DISPLAY", ":65000", 1);  // no server listens there
  EXPECT_FALSE(kb::capsLockOn(kb::WindowSystem::X11));
  unsetenv("DISPLAY");
  EXPECT_FALSE(kb::capsLockOn(kb::WindowSystem::X11));
  if (saved) setenv("DISPLAY", keep.c_str(), 1);
}

TEST_F(KeyboardTest, FollowsTheXServersIndicator) {
  // Only on a server of the test's own: the lock would change the user's keyboard.
  if (!std::getenv("VELMORA_OWN_X_SERVER")) GTEST_SKIP() << "no X server of the test's own";
  ::Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  ASSERT_TRUE(lockCaps(display, true));
  EXPECT_TRUE(kb::capsLockOn(kb::WindowSystem::X11));
  // The offscreen platform reads no keyboard, whatever the server's state.
  EXPECT_FALSE(kb::capsLockOn(kb::WindowSystem::Offscreen));
  ASSERT_TRUE(lockCaps(display, false));
  EXPECT_FALSE(kb::capsLockOn(kb::WindowSystem::X11));
  XCloseDisplay(display);
}
