#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/instance.h"
#include "platform/testing/temp_machine.h"

using platform::SingleInstance;
using platform::testing::TempMachine;

TEST(SingleInstance, OneHolderAtATimeAndFreedWhenTheHolderDies) {
  TempMachine m;
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SingleInstance guard("Tarnwick");
    char c = guard.acquire() ? '1' : '0';
    (void)!write(ready[1], &c, 1);
    (void)!read(go[0], &c, 1);
    _exit(0);  // dies holding the guard: the kernel must free it
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  SingleInstance second("Tarnwick");
  EXPECT_FALSE(second.acquire());
  EXPECT_TRUE(SingleInstance::isHeld("Tarnwick"));
  SingleInstance other("Velmora");
  EXPECT_TRUE(other.acquire());  // other names are independent

  (void)!write(go[1], "x", 1);
  int status;
  waitpid(child, &status, 0);
  EXPECT_FALSE(SingleInstance::isHeld("Tarnwick"));
  EXPECT_TRUE(second.acquire());
  EXPECT_TRUE(second.held());
  second.release();
  EXPECT_FALSE(SingleInstance::isHeld("Tarnwick"));
}
