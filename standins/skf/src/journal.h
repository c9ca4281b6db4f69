#pragma once
// What a test can ask of the library through its environment; nothing of it is active unless the
// variable is set, so the suite's own use of the library stays silent.
//
//   VELMORA_SKF_JOURNAL=FILE   every call appends one line to FILE:
//        <library> <function>(<arguments>) -> 0x<result>[ <outputs>] handles=<open handles>
//     and unloading the library appends "<library> unload handles=<open handles>". PINs appear
//     only as their length.
//   VELMORA_SKF_FAIL=RULE[;RULE...]   with RULE = FUNCTION[@SERIAL][#N]=CODE: the N-th call of
//     FUNCTION (counted since the library was loaded; with @SERIAL only calls concerning that
//     token count) answers CODE and does nothing; without #N every such call does.
//   VELMORA_SKF_DELAY=FUNCTION=MS[;FUNCTION=MS...]   every call of FUNCTION ("*": of every
//     function) takes MS milliseconds longer, so that a test can widen the window in which
//     another thread meets a call under way.
#include <string>

#include "platform/skf/gmt0016.h"

namespace skfstandin {

class Call {
 public:
  explicit Call(const char* function);
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  Call& text(const char* name, const char* value);
  Call& number(const char* name, unsigned long value);
  Call& pointer(const char* name, const void* value);  // null or not
  Call& handle(const char* name, const void* handle);
  Call& secret(const char* name, const char* value);  // its length only
  Call& out(const char* name, unsigned long value);
  Call& outText(const char* name, const std::string& value);

  // The token the call concerns, for failure rules per device.
  Call& device(const std::string& serial);
  // The code a failure rule gives this call (counting it), SAR_OK when none matches.
  ULONG injected();

  // Writes the journal line (when one is kept) and gives `result` back.
  ULONG done(ULONG result);

 private:
  void add(std::string& list, const char* name, const std::string& value);
  const char* function_;
  std::string serial_;
  bool journal_;
  std::string args_, outs_;
};

// The base name of this library's file.
const std::string& libraryName();

}  // namespace skfstandin
