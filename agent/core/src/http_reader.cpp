#include "core/http_reader.h"

#include <algorithm>
#include <chrono>

#include "platform/ascii.h"
#include "platform/text.h"

namespace http {

std::size_t HeaderEnd(const std::string& text) { return text.find("\r\n\r\n"); }

bool HeaderValue(std::string_view headerBlock, std::string_view name, std::string* value) {
  for (std::size_t pos = headerBlock.find('\n'); pos != std::string_view::npos;
       pos = headerBlock.find('\n', pos + 1)) {
    const std::string_view line =
        headerBlock.substr(pos + 1, headerBlock.find('\n', pos + 1) - pos - 1);
    if (line.size() <= name.size() || line[name.size()] != ':' ||
        !platform::startsWithNoCase(line, name))
      continue;
    *value = platform::trim(line.substr(name.size() + 1), " \t\r");
    return true;
  }
  return false;
}

LengthField FindContentLength(std::string_view headerBlock, std::size_t* length) {
  static const char kName[] = "content-length:";
  const std::size_t nameLen = sizeof kName - 1;
  auto number = [](const std::string& value) {
    return !value.empty() && value.size() <= 18 &&
           value.find_first_not_of("0123456789") == std::string::npos;
  };
  bool found = false;
  std::string first;
  // The request line is no header; header lines follow it.
  std::size_t pos = headerBlock.find('\n');
  while (pos != std::string::npos && pos + 1 < headerBlock.size()) {
    std::size_t start = pos + 1;
    std::size_t end = headerBlock.find('\n', start);
    std::size_t lineLen = (end == std::string::npos ? headerBlock.size() : end) - start;
    pos = end;
    if (lineLen < nameLen || !platform::startsWithNoCase(headerBlock.substr(start), kName)) {
      continue;
    }
    std::string value =
        platform::trim(headerBlock.substr(start + nameLen, lineLen - nameLen), " \t\r");
    if (!found) {
      first = std::move(value);
      found = true;
      continue;
    }
    // Two lengths that differ leave the body's end to whoever reads them: a proxy or filter in
    // front may take the other one, and the rest of the body would pass for a request of its own.
    const bool same =
        number(first) && number(value) ? std::stoull(first) == std::stoull(value) : first == value;
    if (!same) return LengthField::kConflicting;
  }
  if (!found) return LengthField::kAbsent;
  if (!number(first)) return LengthField::kInvalid;
  *length = static_cast<std::size_t>(std::stoull(first));
  return LengthField::kValid;
}

RequestFramer::State RequestFramer::Feed(const char* data, std::size_t size) {
  if (state_ != State::kNeedMore) return state_;
  if (headerEnd_ == std::string::npos) {
    text_.append(data, size);
    std::size_t found = text_.find("\r\n\r\n", scanFrom_);
    scanFrom_ = text_.size() > 3 ? text_.size() - 3 : 0;
    if (found == std::string::npos) {
      if (text_.size() > maxBytes_) state_ = State::kTooLarge;
      return state_;
    }
    headerEnd_ = found;
    std::size_t length = 0;
    LengthField field = FindContentLength(std::string_view(text_).substr(0, headerEnd_), &length);
    // A request without a usable length has no body; the request object judges the rest (and
    // refuses lengths that differ).
    if (field != LengthField::kValid) length = 0;
    if (length > maxBytes_ || headerEnd_ + 4 > maxBytes_ - length) {
      state_ = State::kTooLarge;
      return state_;
    }
    wanted_ = headerEnd_ + 4 + length;
    if (text_.size() < wanted_) text_.reserve(wanted_);
  } else {
    const std::size_t room = wanted_ - text_.size();
    surplus_ = size > room;
    text_.append(data, std::min(size, room));
  }
  if (text_.size() >= wanted_) {
    surplus_ = surplus_ || text_.size() > wanted_;
    text_.resize(wanted_);
    state_ = State::kComplete;
  }
  return state_;
}

ReadOutcome ReadRequest(const ReadSome& readSome, std::string* text, std::size_t maxBytes,
                        int deadlineMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
  char buffer[kReadBufferSize];
  RequestFramer framer(maxBytes);
  text->clear();
  for (;;) {
    if (Clock::now() >= deadline) {
      *text = framer.TakeText();
      return ReadOutcome::kIncomplete;
    }
    long n = readSome(buffer, sizeof buffer);
    if (n <= 0) {
      *text = framer.TakeText();
      return ReadOutcome::kIncomplete;
    }
    switch (framer.Feed(buffer, static_cast<std::size_t>(n))) {
      case RequestFramer::State::kNeedMore:
        break;
      case RequestFramer::State::kComplete:
        *text = framer.TakeText();
        return ReadOutcome::kComplete;
      case RequestFramer::State::kTooLarge:
        *text = framer.TakeText();
        return ReadOutcome::kTooLarge;
    }
  }
}

}  // namespace http
