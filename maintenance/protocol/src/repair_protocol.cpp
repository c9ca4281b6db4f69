/*
 * Turns a repair list into one command text, reads such a text part by part, and sorts the answers
 * by run. The index written by the sender is copied unread into the item's answer, so it alone
 * ties an answer to its item. No function keeps state between calls. Parsing is shared by the walk
 * and the closing answer, so both agree on what a part is.
 */
#include "maintenance/repair_protocol.h"

#include <algorithm>
#include <cstring>

#include "platform/ascii.h"

namespace maintenance::protocol {

namespace {

struct WordName {
  Word word;
  const char* text;
  bool takesName;
};

// Words are compared for equality, so the order of rows does not matter and "-ie" does not catch
// "-ie2".
constexpr WordName kWords[] = {
    {Word::Driver, "-driver", true},      {Word::Ie, "-ie", true},
    {Word::Trust, "-trust", true},        {Word::Netonex, "-netonex", false},
    {Word::Quenlida, "-quenlida", false}, {Word::LocalServer, "-localserver", false},
    {Word::RootCert, "-rootcert", false},
};

bool isDigits(const std::string& s, size_t from, size_t to) {
  // An empty range is no number, so "r.2" names no run.
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// "r<run>.<rest>": the run and what follows the dot.
bool runOf(const std::string& index, unsigned long* run, std::string* rest) {
  const size_t dot = index.find('.');
  if (index.size() < 3 || index[0] != 'r' || dot == std::string::npos || !isDigits(index, 1, dot))
    return false;
  if (dot - 1 > 9) return false;  // beyond what the sender numbers
  *run = std::stoul(index.substr(1, dot - 1));
  *rest = index.substr(dot + 1);
  return true;
}

}  // namespace

std::string commandWord(const Item& item) {
  switch (item.type) {
    case kDriver:
      return item.hasRecord ? "-driver(" + item.name + ")" : "";
    case kIeSetting:
      return item.hasRecord ? "-ie(" + item.name + ")" : "";
    case kTrustedSite:
      return item.hasRecord ? "-trust(" + item.name + ")" : "";
    case kNetonex:
      return "-netonex";
    case kQuenlida:
      return "-quenlida";
    case kLocalServer:
      return "-localserver";
    case kRootCert:
      return "-rootcert";
    default:
      return "";
  }
}

std::string runIndex(unsigned long run, size_t position) {
  return "r" + std::to_string(run) + "." + std::to_string(position);
}

std::string commandText(unsigned long run, const std::vector<Item>& items) {
  std::string text = " ";
  // Items without a command word still use up a position, so the index stays the item's place in
  // the list.
  for (size_t i = 0; i < items.size(); ++i)
    text += commandWord(items[i]) + kIndexMark + runIndex(run, i) + " ";
  return text;
}

std::vector<std::string> splitMessage(const std::string& text) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t blank = text.find(' ', from);
    // For the last part `blank` is npos; the huge length is clipped by substr to the rest of the
    // text. " a " gives "", "a", "".
    parts.push_back(text.substr(from, blank - from));
    if (blank == std::string::npos) return parts;
    from = blank + 1;
  }
}

bool asksToClose(const std::vector<std::string>& parts) {
  for (const std::string& p : parts)
    if (p == kCloseCommand) return true;
  return false;
}

Part parsePart(const std::string& part) {
  Part out;
  if (part.empty()) return out;
  const size_t mark = part.find(kIndexMark);
  const size_t open = part.find('(');
  // npos is the largest size_t, so the minimum is the earliest mark found, or the whole length. In
  // "-ie(3)_index_1" the "(" at 3 comes before the mark at 6, and the head is "-ie".
  const size_t wordEnd = std::min({mark, open, part.size()});
  const std::string head = part.substr(0, wordEnd);
  // An item without command word (a Firefox item) is no command, but no stranger either.
  if (head.empty() && mark == 0) return out;
  // Refused until read to the end: every early return below leaves it set with the word at None.
  out.refused = true;
  const WordName* word = nullptr;
  for (const WordName& w : kWords)
    if (head == w.text) word = &w;
  if (!word) return out;
  size_t rest = wordEnd;
  // True only when the "(" comes before the mark; one inside the index belongs to the index.
  if (rest == open) {
    const size_t close = part.find(')', open);
    if (!word->takesName || close == std::string::npos) return out;
    out.name = part.substr(open + 1, close - open - 1);
    rest = close + 1;
  }
  if (rest != part.size()) {
    if (part.compare(rest, std::strlen(kIndexMark), kIndexMark) != 0) {
      // The name was already read here, and a refused part must not carry it.
      out.name.clear();
      return out;
    }
    out.index = part.substr(rest + std::strlen(kIndexMark));
  }
  out.word = word->word;
  out.refused = false;
  return out;
}

bool sameVidPid(const std::string& entry, const std::string& name) {
  return !entry.empty() && platform::equalsNoCase(entry, name);
}

std::string itemAnswer(const std::string& index, bool ok) { return index + (ok ? "_ok" : "_no"); }

std::string closingAnswer(const std::vector<std::string>& parts) {
  for (const std::string& p : parts) {
    const Part part = parsePart(p);
    unsigned long run = 0;
    std::string rest;
    std::string index = part.index;
    // The only non-empty part with no word and no refusal starts with the mark, so cutting off the
    // mark's length leaves its index. Refused parts have an empty index and cannot name the run.
    if (part.word == Word::None && !part.refused && !p.empty())
      index = p.substr(std::strlen(kIndexMark));
    if (runOf(index, &run, &rest)) return "r" + std::to_string(run) + "." + kOverIndex + "_ok";
  }
  return std::string(kOverIndex) + "_ok";
}

void workThrough(const std::vector<std::string>& parts,
                 const std::function<bool(const Part&)>& repair,
                 const std::function<void(const std::string&)>& answer,
                 const std::function<void(const std::string&)>& refused) {
  for (const std::string& p : parts) {
    const Part part = parsePart(p);
    if (part.refused && refused) refused(p);
    // The repair runs while the answer's text is being built, so it has finished before anything
    // is sent.
    if (part.word != Word::None) answer(itemAnswer(part.index, repair(part)));
  }
  // Sent even when no part was a command, so the sender still learns of the end.
  answer(closingAnswer(parts));
}

SplitAnswer splitAnswer(const std::string& text) {
  const size_t bar = text.find('_');
  if (bar == std::string::npos) return {text, text};
  return {text.substr(0, bar), text.substr(bar + 1)};
}

std::optional<RunAnswer> answerOfRun(unsigned long run, const std::string& text) {
  const SplitAnswer split = splitAnswer(text);
  if (split.index.empty() || split.word.empty()) return std::nullopt;
  unsigned long answered = 0;
  std::string rest;
  // A run with nothing after its dot, as in "r7._ok", names no item.
  if (!runOf(split.index, &answered, &rest) || answered != run || rest.empty()) return std::nullopt;
  RunAnswer a;
  a.over = rest == kOverIndex;
  if (!a.over) a.index = split.index;
  a.repaired = split.word == "ok";
  return a;
}

}  // namespace maintenance::protocol
