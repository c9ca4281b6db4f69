#pragma once
// The styled text of jsoncpp's StyledWriter, written without its copies of every member name and
// text: every answer is written so, and the writer's own work showed in each request's time.
#include <json/json.h>

#include <string>

namespace tarnwick {

// Writes `value` as StyledWriter writes it, byte for byte. False, with `out` untouched, for a
// value this writer leaves to StyledWriter: one that holds a real number, a comment, or a text or
// member name with a byte outside printable ASCII, a quote or a backslash (their forms are the
// library's own).
bool WritePlainStyled(const Json::Value& value, std::string* out);

}  // namespace tarnwick
