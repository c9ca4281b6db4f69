#pragma once
// A small DER writer and BER reader for the message structures the control builds itself (the
// SM2 message syntax, and envelopes written while the content streams by). Only the low tag
// numbers (below 31) that these structures use are read; lengths may be definite or, in
// constructed elements, indefinite. Nesting is bounded, so no input can exhaust the stack.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace quenlida::der {

enum Tag : uint8_t {
  kEndOfContents = 0x00,
  kInteger = 0x02,
  kOctetString = 0x04,
  kNull = 0x05,
  kOid = 0x06,
  kUtcTime = 0x17,
  kGeneralizedTime = 0x18,
  kSequence = 0x30,
  kSet = 0x31,
  kConstructed = 0x20,
  kContext = 0x80,  // context-specific class; add kConstructed and the number
};

inline constexpr int kMaxDepth = 32;

// --- writing ---
std::string length(uint64_t n);
std::string header(uint8_t tag, uint64_t contentLength);
std::string tlv(uint8_t tag, const std::string& content);
inline std::string sequence(const std::string& content) { return tlv(kSequence, content); }
inline std::string octetString(const std::string& bytes) { return tlv(kOctetString, bytes); }
inline std::string null() { return std::string("\x05\x00", 2); }
std::string integer(uint32_t value);
// An object identifier from its dotted text; the text must be a valid identifier.
std::string oid(const char* dotted);
// A SET OF: DER orders the encoded elements.
std::string setOf(std::vector<std::string> elements);
// UTCTime up to 2049, GeneralizedTime after, as DER writes them.
std::string time(std::time_t when);
// The indefinite-length header of a constructed element, and the marker that ends it.
std::string indefinite(uint8_t tag);
inline std::string endOfContents() { return std::string(2, '\0'); }

// --- reading ---
struct Element {
  uint8_t tag = 0;
  const unsigned char* begin = nullptr;    // the first byte of the whole element
  size_t size = 0;                         // the whole element, end-of-contents included
  const unsigned char* content = nullptr;  // the content (for indefinite forms, the children)
  size_t length = 0;

  bool constructed() const { return (tag & kConstructed) != 0; }
  std::string encoding() const { return std::string(reinterpret_cast<const char*>(begin), size); }
  std::string bytes() const { return std::string(reinterpret_cast<const char*>(content), length); }
};

// Reads the elements that follow one another in a buffer, or the children of an element.
class Reader {
 public:
  Reader(const unsigned char* data, size_t size) : p_(data), end_(data + size) {}
  explicit Reader(const std::string& data)
      : Reader(reinterpret_cast<const unsigned char*>(data.data()), data.size()) {}
  // The children of a constructed element.
  explicit Reader(const Element& parent) : Reader(parent.content, parent.length) {}

  bool atEnd() const { return p_ == end_; }
  // The next element; false at the end or when the bytes are not well formed.
  bool next(Element* e);
  // The next element when it has the given tag; false (reading nothing) otherwise.
  bool next(uint8_t tag, Element* e);
  // Whether the next element has the given tag, without reading it.
  bool peek(uint8_t tag) const { return p_ != end_ && *p_ == tag; }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
};

// The value of an OCTET STRING, primitive or (in BER) made of segments.
bool octets(const Element& e, std::string* value);
// The dotted text of an OBJECT IDENTIFIER.
bool oidText(const Element& e, std::string* dotted);
// A small non-negative INTEGER.
bool smallInteger(const Element& e, uint32_t* value);

}  // namespace quenlida::der
