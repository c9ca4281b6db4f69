#pragma once
// Framing of one HTTP request on a connection: the header block up to the blank line, then exactly
// the number of body bytes that Content-Length gives (its name matched in any letter case). The
// whole request is bounded, so a page cannot make the agent hold more than that in memory.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace http {

constexpr std::size_t kMaxRequestBytes = 16u * 1024u * 1024u;
constexpr std::size_t kReadBufferSize = 5000;
// A request must be complete within this time, however slowly its bytes trickle in.
constexpr int kRequestDeadlineMs = 30000;

enum class ReadOutcome {
  kComplete,    // header block and whole body read; the text holds exactly the request
  kTooLarge,    // over the bound; the text holds what was read before it showed
  kIncomplete,  // the peer stopped (end of stream, error, time-out) before the request was whole
};

// The same framing fed with the bytes as they arrive, for a reader that cannot wait for them.
class RequestFramer {
 public:
  enum class State { kNeedMore, kComplete, kTooLarge };

  explicit RequestFramer(std::size_t maxBytes = kMaxRequestBytes) : maxBytes_(maxBytes) {}

  // Appends what arrived; bytes after a complete request are not part of it.
  State Feed(const char* data, std::size_t size);
  State state() const { return state_; }
  bool headerComplete() const { return headerEnd_ != std::string::npos; }
  // The bytes the request holds: what came so far, or once its header block is whole, all that
  // it announced (the room for it is taken at once).
  std::size_t held() const { return headerComplete() ? wanted_ : text_.size(); }
  // Bytes came after the complete request (and were left out of it).
  bool surplus() const { return surplus_; }
  // What was received; exactly the request once it is complete.
  const std::string& text() const { return text_; }
  std::string TakeText() { return std::move(text_); }

 private:
  std::size_t maxBytes_;
  State state_ = State::kNeedMore;
  std::string text_;
  std::size_t headerEnd_ = std::string::npos;
  std::size_t wanted_ = static_cast<std::size_t>(-1);
  std::size_t scanFrom_ = 0;  // the blank line may straddle two reads
  bool surplus_ = false;
};

// Reads at most `capacity` bytes into `buffer`: > 0 bytes read, 0 end of stream, < 0 failure or
// time-out.
using ReadSome = std::function<long(char* buffer, std::size_t capacity)>;

ReadOutcome ReadRequest(const ReadSome& readSome, std::string* text,
                        std::size_t maxBytes = kMaxRequestBytes,
                        int deadlineMs = kRequestDeadlineMs);

// Position of the blank line that ends the header block, or npos.
std::size_t HeaderEnd(const std::string& text);

// The value of the first header line named `name` (any letter case, without its colon) in the
// header block, blanks trimmed; false when there is none. The request line is no header.
bool HeaderValue(std::string_view headerBlock, std::string_view name, std::string* value);

enum class LengthField { kAbsent, kValid, kInvalid, kConflicting };
// The first Content-Length header line of the header block (name in any case); its value must be
// a non-negative decimal number. Further Content-Length lines must give the same number, else
// the lengths conflict.
LengthField FindContentLength(std::string_view headerBlock, std::size_t* length);

}  // namespace http
