#pragma once
// The queue of answers, shared by the dialogs of this library.
#include <string>

namespace platform::dialog::detail {

enum class Queued { Empty, Cancel, Answer };

// Takes the next answer off the queue. Nothing is logged here: an answer may be a PIN.
Queued takeQueued(std::string* answer);

}  // namespace platform::dialog::detail
