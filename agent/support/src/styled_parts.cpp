#include "support/styled_parts.h"

#include <algorithm>
#include <random>
#include <utility>

#include "support/json_util.h"

namespace tarnwick {

namespace {

// The writer puts such a text between quotes as it is.
bool NeedsNoEscape(const char* begin, const char* end) {
  for (const char* p = begin; p != end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

struct Place {
  Json::Value* member;  // holds the mark while its text is kept aside
  std::string mark;     // the mark as it stands in the written text, quotes included
};

// Object members only: an array's items may be written on one line, depending on their lengths,
// which a mark in place of a text would change. Objects inside arrays are looked into.
void KeepLongTexts(Json::Value& value, const std::string& stem, std::vector<Place>* places,
                   std::deque<Json::Value>* kept) {
  if (!value.isObject() && !value.isArray()) return;
  for (Json::Value& item : value) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (value.isObject() && item.isString() && item.getString(&begin, &end) &&
        static_cast<std::size_t>(end - begin) >= StyledParts::kKeptBytes &&
        NeedsNoEscape(begin, end)) {
      std::string mark = stem + std::to_string(kept->size());
      kept->emplace_back();
      kept->back().swap(item);
      item = mark;
      places->push_back({&item, '"' + mark + '"'});
    } else {
      KeepLongTexts(item, stem, places, kept);
    }
  }
}

std::string MarkStem() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return "kept-" + std::to_string(random()) + "-";
}

}  // namespace

StyledParts::StyledParts(Json::Value value) : value_(std::move(value)) {
  std::vector<Place> places;
  std::deque<Json::Value> kept;
  KeepLongTexts(value_, MarkStem(), &places, &kept);
  written_ = StyledJson(value_);
  // Each mark must stand once, as the writer wrote the text it replaces; else (a page's text that
  // holds one) the texts go back and the value is written whole.
  std::vector<std::pair<std::size_t, std::size_t>> found;  // place in the text, kept text
  bool sound = true;
  for (std::size_t i = 0; i < places.size() && sound; ++i) {
    const std::size_t at = written_.find(places[i].mark);
    sound = at != std::string::npos && written_.find(places[i].mark, at + 1) == std::string::npos;
    found.emplace_back(at, i);
  }
  if (!sound) {
    for (std::size_t i = 0; i < places.size(); ++i) places[i].member->swap(kept[i]);
    written_ = StyledJson(value_);
    return;
  }
  std::sort(found.begin(), found.end());
  // The quotes stay in the written text; only the mark between them leaves it.
  std::string text;
  text.reserve(written_.size());
  std::size_t from = 0;
  for (const auto& [at, i] : found) {
    text.append(written_, from, at + 1 - from);
    cuts_.push_back(text.size());
    kept_.push_back(std::move(kept[i]));
    from = at + places[i].mark.size() - 1;
  }
  text.append(written_, from, std::string::npos);
  written_ = std::move(text);
}

std::vector<std::string_view> StyledParts::Pieces() const {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    pieces.push_back(std::string_view(written_).substr(from, cuts_[i] - from));
    const char* begin = nullptr;
    const char* end = nullptr;
    kept_[i].getString(&begin, &end);
    pieces.emplace_back(begin, static_cast<std::size_t>(end - begin));
    from = cuts_[i];
  }
  pieces.push_back(std::string_view(written_).substr(from));
  return pieces;
}

}  // namespace tarnwick
