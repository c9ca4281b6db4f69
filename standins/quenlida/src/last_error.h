#pragma once
// The last error of one control object; with no text, LastErrorText gives an empty string.
#include "controlkit/last_error.h"
#include "errors.h"

namespace quenlida {

using LastError = controlkit::BasicLastError<controlkit::EmptyText::kEmptyString>;

}  // namespace quenlida
