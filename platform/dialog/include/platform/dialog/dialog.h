#pragma once
// File and folder dialogs of the emulated PC. No window is shown: the answer the user would give
// is taken from a queue in the machine root (<root>/dialogs/queue), one answer per line, first in
// first out, shared by every process of the machine. A line is a chosen path, or the cancel
// marker. With no answer queued the dialog counts as cancelled, so nothing ever waits for a user
// who is not there.
#include <string>

namespace platform::dialog {

// The line that stands for a cancelled dialog ("<" and ">" cannot occur in a Windows path).
inline constexpr const char* kCancelMarker = "<cancel>";

struct FileRequest {
  std::string title;
  std::string filterDesc;
  std::string filterSpec;
};

// True with the chosen path; false when the user cancelled (or no answer was queued).
bool openFile(const FileRequest& request, std::string* path);
bool browseForFolder(const std::string& title, std::string* path);

// For tests and tools: appends an answer to the queue. False when the queue cannot be written or
// the path holds a line break.
bool queuePath(const std::string& path);
bool queueCancel();
// Answers still queued.
size_t pendingAnswers();
void clearQueue();

}  // namespace platform::dialog
