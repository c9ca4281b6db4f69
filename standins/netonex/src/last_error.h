#pragma once
// The last error of one control object, as LastErrorCode and LastErrorText report it. Each
// operation clears it when it starts, so it always explains the most recent call; a property
// getter leaves it, so that it still explains the failure read after it.
#include <cstdint>
#include <string>

#include "errors.h"
#include "platform/com/bstr.h"
#include "platform/com/hresult.h"

namespace netonex {

class LastError {
 public:
  void clear() {
    code_ = kOk;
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
    *result = text_.empty() ? nullptr : platform::com::Bstr::fromAnsi(text_).release();
    return platform::com::S_OK;
  }

 private:
  int32_t code_ = kOk;
  std::string text_;
};

}  // namespace netonex
