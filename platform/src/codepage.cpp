#include "platform/codepage.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform::codepage {

namespace {

// RAII for an iconv descriptor.
class Iconv {
 public:
  Iconv(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

std::string charsetOfLocale(const char* locale) {
  if (!locale || !*locale) return std::string();
  std::string l = locale;
  size_t dot = l.find('.');
  if (dot == std::string::npos) return std::string();
  std::string cs = l.substr(dot + 1);
  size_t at = cs.find('@');
  if (at != std::string::npos) cs = cs.substr(0, at);
  return cs;
}

// Decodes into UTF-32LE; bytes that are not valid in `from` become U+FFFD.
bool toUtf32(const std::string& text, const std::string& from, std::u32string* out) {
  Iconv cd("UTF-32LE", from);
  if (!cd.ok()) return false;
  std::string buf(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* o = buf.data();
  size_t oLeft = buf.size();
  while (inLeft > 0) {
    size_t r = iconv(cd.get(), &in, &inLeft, &o, &oLeft);
    if (r != size_t(-1)) break;
    if (errno == EILSEQ || errno == EINVAL) {
      const char repl[4] = {char(0xFD), char(0xFF), 0, 0};
      if (oLeft < 4) break;
      std::memcpy(o, repl, 4);
      o += 4;
      oLeft -= 4;
      ++in;
      --inLeft;
      iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    } else {
      break;  // E2BIG cannot happen with the size above
    }
  }
  size_t n = size_t(o - buf.data()) / 4;
  out->resize(n);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(buf.data()) + i * 4;
    (*out)[i] = char32_t(b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24));
  }
  return true;
}

// Encodes UTF-32 into `to`; characters the target lacks become "?".
bool fromUtf32(const std::u32string& text, const std::string& to, std::string* out) {
  Iconv cd(to, "UTF-32LE");
  if (!cd.ok()) return false;
  std::string in(text.size() * 4, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    in[i * 4] = char(c & 0xFF);
    in[i * 4 + 1] = char((c >> 8) & 0xFF);
    in[i * 4 + 2] = char((c >> 16) & 0xFF);
    in[i * 4 + 3] = char((c >> 24) & 0xFF);
  }
  std::string buf(in.size() * 2 + 16, '\0');
  char* ip = in.data();
  size_t inLeft = in.size();
  char* o = buf.data();
  size_t oLeft = buf.size();
  while (inLeft > 0) {
    size_t r = iconv(cd.get(), &ip, &inLeft, &o, &oLeft);
    if (r != size_t(-1)) break;
    if (errno == EILSEQ) {
      Iconv qd(to, "UTF-32LE");
      char qin[4] = {'?', 0, 0, 0};
      char* qp = qin;
      size_t ql = 4;
      char qbuf[16];
      char* qo = qbuf;
      size_t qol = sizeof qbuf;
      if (qd.ok()) iconv(qd.get(), &qp, &ql, &qo, &qol);
      size_t qn = size_t(qo - qbuf);
      if (oLeft < qn) break;
      std::memcpy(o, qbuf, qn);
      o += qn;
      oLeft -= qn;
      ip += 4;
      inLeft -= 4;
    } else if (errno == E2BIG) {
      size_t used = size_t(o - buf.data());
      buf.resize(buf.size() * 2);
      o = buf.data() + used;
      oLeft = buf.size() - used;
    } else {
      break;
    }
  }
  out->assign(buf.data(), size_t(o - buf.data()));
  return true;
}

bool sameCharset(const std::string& a, const std::string& b) {
  auto norm = [](std::string s) {
    std::string r;
    for (char c : s)
      if (c != '-' && c != '_') r += char(std::toupper(static_cast<unsigned char>(c)));
    return r;
  };
  return norm(a) == norm(b);
}

}  // namespace

std::string ansiCodePage() {
  if (const char* cp = std::getenv("VELMORA_ANSI_CODEPAGE"); cp && *cp) return cp;
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      std::string cs = charsetOfLocale(v);
      return cs.empty() ? "UTF-8" : cs;
    }
  }
  return "UTF-8";
}

std::string convert(const std::string& text, const std::string& from, const std::string& to,
                    bool* ok) {
  if (ok) *ok = true;
  std::u32string wide;
  std::string out;
  if (!toUtf32(text, from, &wide) || !fromUtf32(wide, to, &out)) {
    if (ok) *ok = false;
    return std::string();
  }
  return out;
}

std::string ansiToUtf8(const std::string& text) {
  const std::string cp = ansiCodePage();
  if (sameCharset(cp, "UTF-8")) return convert(text, "UTF-8", "UTF-8");
  return convert(text, cp, "UTF-8");
}

std::string utf8ToAnsi(const std::string& text) { return convert(text, "UTF-8", ansiCodePage()); }

std::u16string utf8ToUtf16(const std::string& text) {
  std::string bytes = convert(text, "UTF-8", "UTF-16LE");
  std::u16string out(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = char16_t(static_cast<unsigned char>(bytes[2 * i]) |
                      (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return out;
}

std::string utf16ToUtf8(const std::u16string& text) {
  std::string bytes(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = char(text[i] & 0xFF);
    bytes[2 * i + 1] = char(text[i] >> 8);
  }
  return convert(bytes, "UTF-16LE", "UTF-8");
}

std::u16string ansiToUtf16(const std::string& text) { return utf8ToUtf16(ansiToUtf8(text)); }

std::string utf16ToAnsi(const std::u16string& text) { return utf8ToAnsi(utf16ToUtf8(text)); }

}  // namespace platform::codepage
