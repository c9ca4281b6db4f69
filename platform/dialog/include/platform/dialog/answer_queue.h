#pragma once
// The queue of dialog answers in the machine root (see dialog.h), for the dialogs that take their
// answers from it: the file and folder dialogs here, the signing controls' dialogs of the
// stand-ins.
#include <string>

namespace platform::dialog {

enum class Queued { Empty, Cancel, Answer };

// Takes the next answer off the queue. Nothing is logged here: an answer may be a PIN.
Queued takeQueued(std::string* answer);

}  // namespace platform::dialog
