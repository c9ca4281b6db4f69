// Plays the assistant's sending side in the repair program's tests: copied into the program folder
// under the assistant's name, it sends one text to a window by WM_COPYDATA and exits with the
// send's error code (0 when the window took it).
#include <cstdio>

#include "platform/winmsg.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TITLE TEXT\n", argv[0]);
    return 2;
  }
  int64_t result = 0;
  const long rc = platform::winmsg::sendCopyData(argv[1], argv[2], 600000, &result);
  return rc == 0 ? 0 : int(rc % 250) + 1;
}
