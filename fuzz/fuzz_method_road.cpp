// The method road: a "POST /quenlida" body to its answer, through the dispatch and every handler's
// parameter checks, with no control registered (the handlers' control calls then fail as when the
// control is missing).
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/parse_request.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::UseOwnMachineRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const std::string request = "POST /quenlida HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  fuzzing::WithRequest([&](CParseRequest& r) { r.ParsePostMsg(request); });
  return 0;
}
