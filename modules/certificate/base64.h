#pragma once
// Standard Base64 (RFC 4648: A-Z, a-z, 0-9, "+", "/", "=" padding) as one line without line
// breaks or header, in one pass or fed in blocks; both give the same text.
#include <QByteArray>
#include <cstddef>
#include <string>

class CBase64 {
 public:
  static QByteArray Encode(const unsigned char* data, size_t length);

  // Blocks of any size; bytes that do not fill a group of three wait for the next block.
  void Feed(const unsigned char* data, size_t length);
  // The text of everything fed, padded; the encoder starts afresh.
  QByteArray Finish();

 private:
  QByteArray m_text;
  std::string m_pending;  // fewer than three bytes, waiting for the next block
};
