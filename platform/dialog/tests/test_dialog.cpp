#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "platform/dialog/dialog.h"
#include "platform/testing/temp_machine.h"

namespace dialog = platform::dialog;

TEST(Dialog, AnswersComeFirstInFirstOutAndAnEmptyQueueCancels) {
  platform::testing::TempMachine machine;
  std::string path = "unchanged";
  EXPECT_FALSE(dialog::browseForFolder("选择目录", &path));
  EXPECT_EQ(path, "unchanged");

  ASSERT_TRUE(dialog::queuePath("C:\\Data\\Sub"));
  ASSERT_TRUE(dialog::queueCancel());
  ASSERT_TRUE(dialog::queuePath("/home/user/文件.txt"));
  EXPECT_EQ(dialog::pendingAnswers(), 3u);

  EXPECT_TRUE(dialog::browseForFolder("", &path));
  EXPECT_EQ(path, "C:\\Data\\Sub");
  EXPECT_FALSE(dialog::openFile({"t", "All", "*.*"}, &path));
  EXPECT_TRUE(dialog::openFile({}, &path));
  EXPECT_EQ(path, "/home/user/文件.txt");
  EXPECT_EQ(dialog::pendingAnswers(), 0u);
  EXPECT_FALSE(dialog::openFile({}, &path));
}

TEST(Dialog, RefusesAnswersThatAreNotOneLine) {
  platform::testing::TempMachine machine;
  EXPECT_FALSE(dialog::queuePath(""));
  EXPECT_FALSE(dialog::queuePath("a\nb"));
  EXPECT_EQ(dialog::pendingAnswers(), 0u);
  ASSERT_TRUE(dialog::queuePath("x"));
  dialog::clearQueue();
  EXPECT_EQ(dialog::pendingAnswers(), 0u);
}

TEST(Dialog, ProcessesSharingTheQueueEachTakeADifferentAnswer) {
  platform::testing::TempMachine machine;
  const int kChildren = 8;
  for (int i = 0; i < kChildren; ++i) ASSERT_TRUE(dialog::queuePath("answer" + std::to_string(i)));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  for (int i = 0; i < kChildren; ++i) {
    if (fork() == 0) {
      std::string path;
      if (dialog::openFile({}, &path)) {
        path += '\n';
        (void)!write(fds[1], path.data(), path.size());
      }
      _exit(0);
    }
  }
  close(fds[1]);
  for (int i = 0; i < kChildren; ++i) wait(nullptr);
  std::string all;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) all.append(buf, size_t(n));
  close(fds[0]);
  std::set<std::string> taken;
  size_t start = 0;
  for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
    taken.insert(all.substr(start, end - start));
  EXPECT_EQ(taken.size(), size_t(kChildren));
  EXPECT_EQ(dialog::pendingAnswers(), 0u);
}
