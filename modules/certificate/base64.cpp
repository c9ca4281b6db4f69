#include "base64.h"

#include <string_view>

#include "platform/base64.h"

namespace {

std::string_view bytesOf(const unsigned char* data, size_t length) {
  return std::string_view(reinterpret_cast<const char*>(data), length);
}

}  // namespace

QByteArray CBase64::Encode(const unsigned char* data, size_t length) {
  return QByteArray::fromStdString(platform::base64Encode(bytesOf(data, length)));
}

void CBase64::Feed(const unsigned char* data, size_t length) {
  // Only whole groups of three are encoded now, so that the text does not depend on the blocks.
  m_pending.append(bytesOf(data, length));
  const size_t whole = m_pending.size() - m_pending.size() % 3;
  m_text += QByteArray::fromStdString(
      platform::base64Encode(std::string_view(m_pending).substr(0, whole)));
  m_pending.erase(0, whole);
}

QByteArray CBase64::Finish() {
  m_text += QByteArray::fromStdString(platform::base64Encode(m_pending));
  m_pending.clear();
  QByteArray text;
  text.swap(m_text);
  return text;
}
