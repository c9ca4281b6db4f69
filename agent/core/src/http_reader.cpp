#include "core/http_reader.h"

#include <chrono>
#include <limits>

#include "platform/ascii.h"

namespace http {

namespace {

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::size_t HeaderEnd(const std::string& text) { return text.find("\r\n\r\n"); }

LengthField FindContentLength(const std::string& headerBlock, std::size_t* length) {
  static const char kName[] = "content-length:";
  const std::size_t nameLen = sizeof kName - 1;
  // The request line is no header; header lines follow it.
  std::size_t pos = headerBlock.find('\n');
  while (pos != std::string::npos && pos + 1 < headerBlock.size()) {
    std::size_t start = pos + 1;
    std::size_t end = headerBlock.find('\n', start);
    std::size_t lineLen = (end == std::string::npos ? headerBlock.size() : end) - start;
    if (lineLen >= nameLen &&
        platform::startsWithNoCase(std::string_view(headerBlock).substr(start), kName)) {
      std::string value = Trim(headerBlock.substr(start + nameLen, lineLen - nameLen));
      if (value.empty() || value.size() > 18 ||
          value.find_first_not_of("0123456789") != std::string::npos) {
        return LengthField::kInvalid;
      }
      *length = static_cast<std::size_t>(std::stoull(value));
      return LengthField::kValid;
    }
    pos = end;
  }
  return LengthField::kAbsent;
}

ReadOutcome ReadRequest(const ReadSome& readSome, std::string* text, std::size_t maxBytes,
                        int deadlineMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
  char buffer[kReadBufferSize];
  std::size_t headerEnd = std::string::npos;
  std::size_t wanted = std::numeric_limits<std::size_t>::max();
  std::size_t scanFrom = 0;  // the blank line may straddle two reads
  text->clear();

  for (;;) {
    if (headerEnd == std::string::npos) {
      std::size_t found = text->find("\r\n\r\n", scanFrom);
      scanFrom = text->size() > 3 ? text->size() - 3 : 0;
      if (found != std::string::npos) {
        headerEnd = found;
        std::size_t length = 0;
        LengthField field = FindContentLength(text->substr(0, headerEnd), &length);
        // A request without a usable length has no body; the request object judges the rest.
        if (field != LengthField::kValid) length = 0;
        if (length > maxBytes || headerEnd + 4 > maxBytes - length) return ReadOutcome::kTooLarge;
        wanted = headerEnd + 4 + length;
        text->reserve(wanted);
      } else if (text->size() > maxBytes) {
        return ReadOutcome::kTooLarge;
      }
    }
    if (text->size() >= wanted) {
      text->resize(wanted);
      return ReadOutcome::kComplete;
    }
    if (Clock::now() >= deadline) return ReadOutcome::kIncomplete;
    long n = readSome(buffer, sizeof buffer);
    if (n <= 0) return ReadOutcome::kIncomplete;
    text->append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace http
