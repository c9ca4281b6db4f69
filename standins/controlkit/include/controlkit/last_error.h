#pragma once
// The last error of one control object, as LastErrorCode and LastErrorText report it. Each
// operation clears it when it starts, so it always explains the most recent call. Code 0 is no
// error; the codes themselves are each control's own.
#include <cstdint>
#include <string>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"

namespace controlkit {

// What LastErrorText gives while there is no text: the controls differ, and their callers know
// which one they talk to.
enum class EmptyText { kNullString, kEmptyString };

template <EmptyText kEmpty>
class BasicLastError {
 public:
  void clear() {
    code_ = 0;
    text_.clear();
  }
  void set(int32_t code, const std::string& text) {
    code_ = code;
    text_ = text;
  }
  int32_t value() const { return code_; }
  const std::string& message() const { return text_; }
  platform::com::HRESULT code(int32_t* result) const {
    if (!result) return platform::com::E_POINTER;
    *result = code_;
    return platform::com::S_OK;
  }
  platform::com::HRESULT text(platform::com::BSTR* result) const {
    if (!result) return platform::com::E_POINTER;
    *result = kEmpty == EmptyText::kNullString && text_.empty()
                  ? nullptr
                  : platform::com::Bstr::fromAnsi(text_).release();
    return platform::com::S_OK;
  }

 private:
  int32_t code_ = 0;
  std::string text_;
};

}  // namespace controlkit
