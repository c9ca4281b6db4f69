#pragma once
// A recording stand-in for the Quenlida control, built as a COM server library of the tests' own
// and activated through the emulated registry exactly as the real control is. Its vtables are laid
// out from position tables of its own (not from the adapter's interface header), so a method the
// adapter calls at a wrong position shows up as that position in the record.
//
// Every call is recorded as one line: "IFACE:POS Name args", where a BSTR argument is written
// "text" (null for a null BSTR), a VARIANT text v"text", a VARIANT byte vector x"hex", an empty
// VARIANT v-, an int as its number. Object creation records "new IFACE"; DllCanUnloadNow (what
// CoFreeUnusedLibraries asks) records "unload? live=N" with the number of the library's objects
// alive at that moment.
//
// Each "IFACE:POS" answers from its queue of scripted replies; the last reply of a queue stays for
// later calls. Without a reply: empty text, 0, an empty VARIANT, a null object.
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace fake {

struct Reply {
  enum Kind { kText, kInt, kBytes, kObject, kNull, kFail };
  Kind kind = kText;
  std::string text;    // kText, kBytes
  int32_t number = 0;  // kInt; kFail: the HRESULT
};

inline Reply Text(const std::string& text) { return {Reply::kText, text, 0}; }
inline Reply Int(int32_t number) { return {Reply::kInt, std::string(), number}; }
inline Reply Bytes(const std::string& bytes) { return {Reply::kBytes, bytes, 0}; }
// A new certificate object (ICertObjectX), recorded as "new ICertObjectX".
inline Reply Object() { return {Reply::kObject, std::string(), 0}; }
inline Reply Null() { return {Reply::kNull, std::string(), 0}; }
inline Reply Fail(int32_t hr = static_cast<int32_t>(0x80004005u)) {
  return {Reply::kFail, std::string(), hr};
}

struct State {
  std::vector<std::string> calls;
  std::map<std::string, std::deque<Reply>> replies;
  int live = 0;

  void on(const std::string& key, const Reply& reply) { replies[key].push_back(reply); }
  bool next(const std::string& key, Reply* reply) {
    auto it = replies.find(key);
    if (it == replies.end() || it->second.empty()) return false;
    *reply = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return true;
  }
  void clear() {
    calls.clear();
    replies.clear();
  }
};

// The library's export that hands the tests its state.
using StateFn = State* (*)();
inline constexpr const char* kStateExport = "FakeControlState";

}  // namespace fake
