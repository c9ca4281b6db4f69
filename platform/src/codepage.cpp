#include "platform/codepage.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/settled_value.h"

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

// UTF-8 <-> UTF-16 are the conversions of every request and every BSTR; opening an iconv pair
// for each would cost more than the work, so they are done here. Malformed input becomes U+FFFD,
// as the iconv road does.
std::u16string decodeUtf8ToUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Most texts (Base64, numbers, names) are ASCII: a run of it is widened in one go.
    if (p[i] < 0x80) {
      size_t end = i + 1;
      while (end < n && p[end] < 0x80) ++end;
      const size_t at = out.size();
      out.resize(at + (end - i));
      for (size_t k = i; k < end; ++k) out[at + (k - i)] = char16_t(p[k]);
      i = end;
      continue;
    }
    unsigned char c = p[i];
    char32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    bool ok = i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed too.
    static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)) ok = false;
    if (!ok) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
    i += len;
  }
  return out;
}

std::string encodeUtf16ToUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] < 0x80) {
      size_t end = i + 1;
      while (end < text.size() && text[end] < 0x80) ++end;
      const size_t at = out.size();
      out.resize(at + (end - i));
      for (size_t k = i; k < end; ++k) out[at + (k - i)] = char(text[k]);
      i = end - 1;
      continue;
    }
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate
    }
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::string ansiCodePageOfEnvironment() {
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

struct AnsiPage {
  std::string name;
  bool utf8 = true;
};

// Every conversion asks for the code page, a request's text many times over.
SettledValue<AnsiPage> g_ansiPage;

AnsiPage ansiPage() {
  return g_ansiPage.get([] {
    AnsiPage page;
    page.name = ansiCodePageOfEnvironment();
    page.utf8 = sameCharset(page.name, "UTF-8");
    return page;
  });
}

}  // namespace

std::string ansiCodePage() { return ansiPage().name; }

bool ansiIsUtf8() { return ansiPage().utf8; }

void rereadAnsiCodePage() { g_ansiPage.changed(); }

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
  if (ansiIsUtf8()) return encodeUtf16ToUtf8(decodeUtf8ToUtf16(text));
  return convert(text, ansiCodePage(), "UTF-8");
}

std::string utf8ToAnsi(const std::string& text) {
  if (ansiIsUtf8()) return encodeUtf16ToUtf8(decodeUtf8ToUtf16(text));
  return convert(text, "UTF-8", ansiCodePage());
}

std::u16string utf8ToUtf16(const std::string& text) { return decodeUtf8ToUtf16(text); }

std::string utf16ToUtf8(const std::u16string& text) { return encodeUtf16ToUtf8(text); }

std::u16string ansiToUtf16(const std::string& text) {
  return ansiIsUtf8() ? decodeUtf8ToUtf16(text) : utf8ToUtf16(ansiToUtf8(text));
}

std::string utf16ToAnsi(const std::u16string& text) {
  return ansiIsUtf8() ? encodeUtf16ToUtf8(text) : utf8ToAnsi(utf16ToUtf8(text));
}

bool isValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
      return false;
    }
    if (end - p <= extra) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (int i = 2; i <= extra; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += extra + 1;
  }
  return true;
}

}  // namespace platform::codepage
