// The GET road: request lines of message parts, stored, joined and dispatched as the listener
// hands them over (a last part with the parts before it already taken from the store). An input is
// the targets of one or more requests, one a line, sent one after the other, so that the parts of
// one message meet. Each input starts from an empty store: parts kept from earlier inputs would
// make every later one slower and look like memory that the input took and never gave back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/agent_state.h"
#include "core/msg_part.h"
#include "core/msg_part_store.h"
#include "core/parse_request.h"
#include "fuzz_support.h"

namespace {

void SendOne(const std::string& target) {
  const std::string request = "GET " + target + " HTTP/1.1\r\n\r\n";
  CMsgPart part;
  CParseRequest::ParseGetParam(CParseRequest::GetQuery(request), &part);
  fuzzing::WithRequest([&](CParseRequest& r) {
    if (CParseRequest::AwaitsEarlierParts(part)) {
      const std::string previous = CParseRequest::GetPreCompleteMsg(part);
      r.ParseGetMsg(request, &previous);
    } else {
      r.ParseGetMsg(request);
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::UseOwnMachineRoot();
  tarnwick::RequestMutex().Create();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  // A few requests are enough to join a message; more would only make one input slow.
  std::size_t from = 0;
  for (int sent = 0; sent < 8 && from <= all.size(); ++sent) {
    std::size_t end = all.find('\n', from);
    if (end == std::string::npos) end = all.size();
    SendOne(all.substr(from, end - from));
    from = end + 1;
  }
  CMsgPartStore::Instance().Clear();
  return 0;
}
