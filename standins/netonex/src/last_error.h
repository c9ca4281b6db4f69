#pragma once
// The last error of one control object; with no text, LastErrorText gives a null string. Each
// operation clears it when it starts, so it always explains the most recent call; a property
// getter leaves it, so that it still explains the failure read after it.
#include "controlkit/last_error.h"
#include "errors.h"

namespace netonex {

using LastError = controlkit::BasicLastError<controlkit::EmptyText::kNullString>;

}  // namespace netonex
