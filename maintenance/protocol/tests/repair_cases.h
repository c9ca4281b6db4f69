#pragma once
// The repair program's reading of messages, case by case, shared by the test of the protocol's
// code and the test that sends them between two processes.
#include <string>
#include <vector>

// The executor's reading of a message and the answers it sends, case by case; the answers of a
// recognised item assume its repair succeeded.
struct ExecutorCase {
  const char* what;
  std::string message;
  bool closes;
  std::vector<std::string> answers;  // in order; the closing answer last
};

inline const std::vector<ExecutorCase>& executorCases() {
  static const std::vector<ExecutorCase> cases = {
      {"blanks before and after",
       " -netonex_index_0 -ie(3)_index_1 ",
       false,
       {"0_ok", "1_ok", "over_ok"}},
      {"a Firefox item gets no answer",
       " -netonex_index_r3.0 _index_r3.1 ",
       false,
       {"r3.0_ok", "r3.over_ok"}},
      {"the run of a Firefox item alone", " _index_r4.0 ", false, {"r4.over_ok"}},
      {"close by message runs nothing", " -netonex_index_0 -closeApp ", true, {}},
      {"close must be exact", " -closeapp -closeApp2 ", false, {"over_ok"}},
      {"no _index_: answered with an empty index", " -rootcert ", false, {"_ok", "over_ok"}},
      {"a word inside a part is no word",
       " x-netonex_index_0 -netonexx_index_1 ",
       false,
       {"over_ok"}},
      {"a non-ASCII name arrives whole",
       " -trust(可信站点)_index_r9.0 ",
       false,
       {"r9.0_ok", "r9.over_ok"}},
      {"no arguments at all", "", false, {"over_ok"}},
  };
  return cases;
}
