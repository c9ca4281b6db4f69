#pragma once
// The agent's own failure codes and the messages the calling page is shown for them.
#include <cstdint>
#include <string>

namespace tarnwick {

struct CErrorEntry {
  int32_t code;
  const char* message;
};

// The message of `code`; the empty string for codes the agent does not own (0, -1, a control's).
std::string GetErrorMsg(int32_t code);

}  // namespace tarnwick
