#pragma once
// Message boxes of the non-Qt programs. Nothing is shown: the text is logged to stderr and the
// answer is what a user would press. The answer comes, in this order, from the answers scripted
// in this process (scriptAnswers), from $VELMORA_MSGBOX_ANSWERS (comma-separated button ids,
// taken one per box), else the box's default button (OK, Yes, Abort, Retry as its kind has).
#include <string>
#include <vector>

namespace platform::msgbox {

// Button kinds and answers with their Win32 values.
enum : unsigned {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_ABORTRETRYIGNORE = 0x2,
  MB_YESNOCANCEL = 0x3,
  MB_YESNO = 0x4,
  MB_RETRYCANCEL = 0x5,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
  MB_DEFBUTTON2 = 0x100,
  MB_DEFBUTTON3 = 0x200,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

int show(const std::string& text, const std::string& caption = std::string(),
         unsigned type = MB_OK);

// Queues answers for the next boxes of this process.
void scriptAnswers(const std::vector<int>& answers);

// Every box shown so far in this process ("caption: text"), for tests.
std::vector<std::string> shown();
void clearShown();

}  // namespace platform::msgbox
