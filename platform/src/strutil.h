#pragma once
// The layer's sources name these helpers unqualified inside platform::detail.
#include "platform/ascii.h"
#include "platform/text.h"

namespace platform::detail {

using platform::equalsNoCase;
using platform::lowerAscii;
using platform::toLowerAscii;
using platform::trim;

}  // namespace platform::detail
