#pragma once
// A PIN, a key's bytes or decrypted data held in a string that is wiped when it goes.
#include <openssl/crypto.h>

#include <string>

namespace controlkit {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  ~SecretText() { wipe(); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  void assign(std::string text) {
    wipe();
    text_ = std::move(text);
  }
  const std::string& text() const { return text_; }
  std::string* get() { return &text_; }

 private:
  void wipe() {
    if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
  }
  std::string text_;
};

}  // namespace controlkit
