#include "support/json_util.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "support/textconv.h"

namespace tarnwick {

namespace {

bool FitsInt32(const Json::Value& v) {
  if (v.type() == Json::intValue) {
    Json::LargestInt i = v.asLargestInt();
    return i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max();
  }
  if (v.type() == Json::uintValue) {
    return v.asLargestUInt() <= static_cast<Json::LargestUInt>(std::numeric_limits<int32_t>::max());
  }
  return false;
}

}  // namespace

std::string StyledJson(const Json::Value& value) {
  // The styled writer is the format pages and their tests have always received; its successor
  // writes the same members differently (no final line end), so the old writer stays.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::StyledWriter writer;
  return writer.write(value);
#pragma GCC diagnostic pop
}

bool ParseJsonText(const std::string& text, Json::Value* root) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  *root = Json::Value();
  // The reader refuses nesting past its stack limit with an exception, not with false: a page's
  // "[[[[..." is text that is no JSON like any other.
  try {
    return reader->parse(text.data(), text.data() + text.size(), root, &errors);
  } catch (const std::exception&) {
    *root = Json::Value();
    return false;
  }
}

bool HoldsOnlyUtf8(const Json::Value& value) {
  // Iterative: the reader's stack limit bounds the depth, but the walk need not rely on it.
  std::vector<const Json::Value*> pending{&value};
  while (!pending.empty()) {
    const Json::Value* v = pending.back();
    pending.pop_back();
    if (v->isString()) {
      const char* begin = nullptr;
      const char* end = nullptr;
      if (v->getString(&begin, &end) && !IsValidUtf8(std::string_view(begin, end - begin)))
        return false;
    } else if (v->isObject()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        if (!IsValidUtf8(it.name())) return false;
        pending.push_back(&*it);
      }
    } else if (v->isArray()) {
      for (const Json::Value& item : *v) pending.push_back(&item);
    }
  }
  return true;
}

bool IsJsonStringTypeError(const Json::Value& v) {
  if (v.empty()) return false;
  return !v.isString();
}

bool IsJsonIntTypeError(const Json::Value& v) {
  if (v.empty()) return false;
  return !FitsInt32(v);
}

std::string ReadTextKey(const Json::Value& root, const char* key) {
  const Json::Value& v = root[key];
  switch (v.type()) {
    case Json::nullValue:
      return std::string();
    case Json::stringValue:
      return v.asString();
    case Json::booleanValue:
      return v.asBool() ? "true" : "false";
    default:
      throw JsonKeyTypeError(key);
  }
}

int ReadIntKey(const Json::Value& root, const char* key) {
  const Json::Value& v = root[key];
  switch (v.type()) {
    case Json::nullValue:
      return 0;
    case Json::booleanValue:
      return v.asBool() ? 1 : 0;
    case Json::intValue:
    case Json::uintValue:
      if (FitsInt32(v)) return static_cast<int>(v.asLargestInt());
      throw JsonKeyTypeError(key);
    case Json::realValue: {
      double d = std::trunc(v.asDouble());
      if (std::isfinite(d) && d >= std::numeric_limits<int32_t>::min() &&
          d <= std::numeric_limits<int32_t>::max()) {
        return static_cast<int>(d);
      }
      throw JsonKeyTypeError(key);
    }
    default:
      throw JsonKeyTypeError(key);
  }
}

}  // namespace tarnwick
