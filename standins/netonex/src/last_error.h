#pragma once
// The last error of one control object; with no text, LastErrorText gives a null string.
#include "controlkit/last_error.h"
#include "errors.h"

namespace netonex {

using LastError = controlkit::BasicLastError<controlkit::EmptyText::kNullString>;

}  // namespace netonex
