#include "base64.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void encodeGroup(const unsigned char* in, int count, QByteArray& out) {
  const unsigned v = (unsigned(in[0]) << 16) | (count > 1 ? unsigned(in[1]) << 8 : 0u) |
                     (count > 2 ? unsigned(in[2]) : 0u);
  out += kAlphabet[(v >> 18) & 63];
  out += kAlphabet[(v >> 12) & 63];
  out += count > 1 ? kAlphabet[(v >> 6) & 63] : '=';
  out += count > 2 ? kAlphabet[v & 63] : '=';
}

}  // namespace

QByteArray CBase64::Encode(const unsigned char* data, size_t length) {
  CBase64 encoder;
  encoder.Feed(data, length);
  return encoder.Finish();
}

void CBase64::Feed(const unsigned char* data, size_t length) {
  size_t at = 0;
  if (m_carried > 0) {
    unsigned char group[3] = {m_carry[0], m_carry[1], 0};
    int n = m_carried;
    while (n < 3 && at < length) group[n++] = data[at++];
    if (n < 3) {
      m_carry[0] = group[0];
      m_carry[1] = group[1];
      m_carried = n;
      return;
    }
    encodeGroup(group, 3, m_text);
    m_carried = 0;
  }
  for (; at + 3 <= length; at += 3) encodeGroup(data + at, 3, m_text);
  while (at < length) m_carry[m_carried++] = data[at++];
}

QByteArray CBase64::Finish() {
  if (m_carried > 0) encodeGroup(m_carry, m_carried, m_text);
  QByteArray text;
  text.swap(m_text);
  m_carried = 0;
  return text;
}
