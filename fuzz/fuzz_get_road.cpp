// The GET road: request lines of message parts, stored, joined and dispatched as the listener
// hands them over (a last part with the parts before it already taken from the store).
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/agent_state.h"
#include "core/msg_part.h"
#include "core/parse_request.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::UseOwnMachineRoot();
  tarnwick::RequestMutex().Create();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string request =
      "GET " + std::string(reinterpret_cast<const char*>(data), size) + " HTTP/1.1\r\n\r\n";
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
  return 0;
}
