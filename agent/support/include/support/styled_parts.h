#pragma once
// The styled text of an answer (StyledJson) in parts that join to exactly that text, for an answer
// that is written to the wire part by part. A long text of an object member that needs no escapes
// is not copied into the written text: the record keeps it, and it is a part of its own.
#include <json/json.h>

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class StyledParts {
 public:
  // A text of at least this many bytes is kept out of the written text.
  static constexpr std::size_t kKeptBytes = 64u * 1024u;

  explicit StyledParts(Json::Value value);
  StyledParts(const StyledParts&) = delete;
  StyledParts& operator=(const StyledParts&) = delete;

  // The parts in order; they stay valid as long as this object.
  std::vector<std::string_view> Pieces() const;

 private:
  Json::Value value_;
  std::string written_;
  // Where each kept text goes into the written text, in order, and the text itself (in a deque,
  // which never copies its items to grow).
  std::vector<std::size_t> cuts_;
  std::deque<Json::Value> kept_;
};

}  // namespace tarnwick
