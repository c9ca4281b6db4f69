#include <gtest/gtest.h>

#include "platform/msgbox.h"

namespace mb = platform::msgbox;

TEST(MessageBox, AnswersAsTheUserWouldPress) {
  mb::clearShown();
  EXPECT_EQ(mb::show("done", "Tarnwick"), mb::IDOK);
  EXPECT_EQ(mb::show("go on?", "x", mb::MB_YESNO), mb::IDYES);
  EXPECT_EQ(mb::show("go on?", "x", mb::MB_YESNO | mb::MB_DEFBUTTON2), mb::IDNO);
  EXPECT_EQ(mb::show("retry?", "x", mb::MB_RETRYCANCEL), mb::IDRETRY);
  mb::scriptAnswers({mb::IDCANCEL, mb::IDNO});
  EXPECT_EQ(mb::show("a", "x", mb::MB_OKCANCEL), mb::IDCANCEL);
  EXPECT_EQ(mb::show("b", "x", mb::MB_YESNO), mb::IDNO);
  EXPECT_EQ(mb::show("c", "x", mb::MB_OKCANCEL), mb::IDOK);  // script used up
  auto seen = mb::shown();
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen.front(), "Tarnwick: done");
}
