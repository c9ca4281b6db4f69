#pragma once
// What travels between the assistant and the repair program: one command text, an answer for each
// item the repair program recognises, a closing answer, and the close command. Texts are UTF-8 on
// both sides, so that a name outside ASCII arrives whole.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace maintenance::protocol {

// The title of the repair program's window, which the assistant looks for.
inline constexpr char kRepairWindowTitle[] = "VelmoraCheck_Window_Title";
// Ends the repair program when it arrives as a message; an ordinary part on a command line.
inline constexpr char kCloseCommand[] = "-closeApp";
inline constexpr char kIndexMark[] = "_index_";
// The index of the closing answer.
inline constexpr char kOverIndex[] = "over";

// The kinds of check item (CHECK_ITEM_TYPE).
enum ItemType {
  kDriver = 0,
  kIeSetting = 1,
  kTrustedSite = 2,
  kNetonex = 3,
  kQuenlida = 4,
  kLocalServer = 5,
  kFirefox = 6,
  kRootCert = 7,
};

enum class Word { None, Driver, Ie, Trust, Netonex, Quenlida, LocalServer, RootCert };

// One item of the assistant's repair list.
struct Item {
  int type = kFirefox;
  bool hasRecord = false;  // kinds 0 to 2: the item carries its driver, setting or site
  std::string name;        // the record's vidpid or id
};

// ---- Sender (the assistant) ----

// "-driver(NAME)", "-ie(NAME)", "-trust(NAME)" (with a record), "-netonex", "-quenlida",
// "-localserver", "-rootcert"; empty for a Firefox item, a kind 0 to 2 without record and any
// other kind.
std::string commandWord(const Item& item);

// The index of the item at `position` of run `run`: "r<run>.<position>". Answers copy it, so an
// answer tells which run it belongs to; a sender numbers its runs so that they do not repeat
// within the repair program's life (its start time in seconds, then counting up, serves).
std::string runIndex(unsigned long run, size_t position);

// " " + every item's command word + "_index_" + its run index + " ", in list order.
std::string commandText(unsigned long run, const std::vector<Item>& items);

// ---- Executor (the repair program) ----

// A message split at every single space, empty parts kept.
std::vector<std::string> splitMessage(const std::string& text);

// True when one part is exactly the close command (for messages only).
bool asksToClose(const std::vector<std::string>& parts);

struct Part {
  Word word = Word::None;
  std::string name;   // between "(" and ")"; empty without
  std::string index;  // after "_index_"; empty without
  // Not a command: a non-empty part that is neither an item without command word ("_index_..."
  // alone) nor well formed. The executor skips it without answer, as every part without command
  // word, and logs it.
  bool refused = false;
};

// A part read strictly: a command word matched whole (the text up to "(" or "_index_"), then a
// name in parentheses for "-driver", "-ie" and "-trust" only, then nothing or "_index_" and the
// index. "x-netonex_index_0" and "-trust(site-ie)_index_4" are what they say, never a word found
// inside them.
Part parsePart(const std::string& part);

// A driver list entry's vidpid against the name a "-driver" command carries: whole and without
// regard to case; an empty one matches nothing.
bool sameVidPid(const std::string& entry, const std::string& name);

// index + "_ok" or index + "_no".
std::string itemAnswer(const std::string& index, bool ok);

// The answer after the last part: "over_ok", or "r<run>.over_ok" when the parts carry indexes of
// a run (the first such index names it), so that the end of an earlier run ends no later one.
std::string closingAnswer(const std::vector<std::string>& parts);

// The executor's walk through one list of parts: every part with a command word is repaired
// (`repair` says whether that worked) and answered before the next is looked at; a refused part
// is passed to `refused` and skipped; the closing answer comes last. The close command is the
// caller's to test first, on messages only.
void workThrough(const std::vector<std::string>& parts,
                 const std::function<bool(const Part&)>& repair,
                 const std::function<void(const std::string&)>& answer,
                 const std::function<void(const std::string&)>& refused = nullptr);

// ---- Receiver (the assistant) ----

// The text split at its first "_": what comes before and what comes after; a text without "_"
// gives the whole text as both.
struct SplitAnswer {
  std::string index, word;
};
SplitAnswer splitAnswer(const std::string& text);

// An answer as the run `run` takes it; nothing when it is not an answer of that run (another
// run's, one without run, an empty index or word), which then changes no item.
struct RunAnswer {
  bool over = false;      // the run's closing answer
  std::string index;      // the item's index text as the command text named it (over: empty)
  bool repaired = false;  // the word is exactly "ok"
};
std::optional<RunAnswer> answerOfRun(unsigned long run, const std::string& text);

}  // namespace maintenance::protocol
