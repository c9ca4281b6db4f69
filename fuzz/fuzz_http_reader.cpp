// The request reader: bytes as they arrive on a connection, cut where the input says, framed into
// one request; then what the listener reads of it before a worker sees it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/http_reader.h"
#include "core/msg_part.h"
#include "core/parse_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets the size of the reads, the rest is the stream.
  const std::size_t step = 1 + data[0] % 64;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;
  http::RequestFramer framer(4096);
  for (std::size_t at = 0; at < length && framer.state() == http::RequestFramer::State::kNeedMore;
       at += step) {
    framer.Feed(bytes + at, std::min(step, length - at));
  }
  const std::string text = framer.text();
  if (framer.state() == http::RequestFramer::State::kComplete) {
    const std::size_t end = http::HeaderEnd(text);
    std::size_t contentLength = 0;
    if (end != std::string::npos &&
        http::FindContentLength(text.substr(0, end), &contentLength) == http::LengthField::kValid &&
        text.size() != end + 4 + contentLength) {
      __builtin_trap();  // a complete request holds exactly its body
    }
  }
  CParseRequest::AsksForPrivateNetwork(text);
  CMsgPart part;
  CParseRequest::ParseGetParam(CParseRequest::GetQuery(text), &part);
  CParseRequest::AwaitsEarlierParts(part);
  return 0;
}
