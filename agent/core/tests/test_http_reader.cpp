/*
 * Runs the HTTP request reader against scripted input in place of a socket and checks which bytes
 * are taken as one request and with what outcome. Pieces plays the peer, Read hands it to
 * http::ReadRequest as the read function, and the test then compares the outcome and the collected
 * text. A Pieces is used up by reading, so each run needs a new one. The framer and the length
 * parser are also called directly, without any reads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/http_reader.h"

namespace {

using http::ReadOutcome;

// Hands out the given pieces one read at a time (each cut to the reader's capacity), then the end
// of the stream.
struct Pieces {
  std::vector<std::string> pieces;
  std::size_t next = 0, offset = 0;
  // Counts the call at the end of the stream too, so a test can tell how far the reader went on
  // asking.
  int reads = 0;
  long operator()(char* buffer, std::size_t capacity) {
    ++reads;
    if (next == pieces.size()) return 0;
    const std::string& p = pieces[next];
    // One call takes bytes from one piece alone, so the borders between pieces become the borders
    // between reads. A 200-byte piece read with room for 64 comes out as 64, 64, 64 and 8.
    std::size_t n = std::min(capacity, p.size() - offset);
    std::memcpy(buffer, p.data() + offset, n);
    offset += n;
    if (offset == p.size()) {
      ++next;
      offset = 0;
    }
    return static_cast<long>(n);
  }
};

ReadOutcome Read(Pieces& pieces, std::string* text, std::size_t max = http::kMaxRequestBytes) {
  // The capture is by reference, so the reads counted during the call are there in the caller's
  // object afterwards.
  return http::ReadRequest([&pieces](char* b, std::size_t c) { return pieces(b, c); }, text, max);
}

TEST(HttpReader, FramesHeaderBlockAndExactBody) {
  const std::string head = "POST /netonex HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n\r\n";
  const std::string body = "{\"action\":\"version\"}";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string expected;
    ReadOutcome outcome;
  };
  // An incomplete request still leaves what has arrived in the text: 5 of the 20 body bytes when
  // the peer stops early. With no length given, the request ends at its blank line.
  const Case cases[] = {
      {"one write", {head + body}, head + body, ReadOutcome::kComplete},
      {"headers then body", {head, body}, head + body, ReadOutcome::kComplete},
      {"blank line cut between reads",
       {head.substr(0, head.size() - 2), "\r\n" + body},
       head + body,
       ReadOutcome::kComplete},
      {"byte by byte", {}, head + body, ReadOutcome::kComplete},
      {"bytes after the body are not part of it",
       {head + body + "\r\nXYZ"},
       head + body,
       ReadOutcome::kComplete},
      {"peer stops inside the body",
       {head + body.substr(0, 5)},
       head + body.substr(0, 5),
       ReadOutcome::kIncomplete},
      {"nothing sent", {}, "", ReadOutcome::kIncomplete},
      {"no length: headers only",
       {"GET /?a=1 HTTP/1.1\r\nHost: x\r\n\r\n"},
       "GET /?a=1 HTTP/1.1\r\nHost: x\r\n\r\n",
       ReadOutcome::kComplete},
  };
  for (const Case& c : cases) {
    Pieces p{c.pieces};
    // The table leaves this case's pieces empty and they are filled here by name; under another
    // name it would send nothing and end as kIncomplete.
    if (std::string(c.name) == "byte by byte") {
      for (char ch : head + body) p.pieces.push_back(std::string(1, ch));
    }
    std::string text;
    EXPECT_EQ(Read(p, &text), c.outcome) << c.name;
    EXPECT_EQ(text, c.expected) << c.name;
  }
}

// The listener lingers before closing when the peer sent more than its request.
TEST(HttpReader, FramerTellsOfBytesAfterTheRequest) {
  const std::string head = "POST /netonex HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n\r\n";
  const std::string body = "{\"action\":\"version\"}";
  const std::string get = "GET /?a=1 HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> feeds;
    bool surplus;
  };
  // Surplus does not change the state, which is kComplete in all six cases. A GET without a length
  // ends at its blank line, so the second GET of a pair counts as surplus.
  const Case cases[] = {
      {"exactly the request", {head + body}, false},
      {"headers, then exactly the body", {head, body}, false},
      {"a line end with the body", {head + body + "\r\n"}, true},
      {"a line end after the body, fed later", {head, body + "\r\n"}, true},
      {"a second request with the header block", {get + get}, true},
      {"the header block alone", {get}, false},
  };
  for (const Case& c : cases) {
    http::RequestFramer framer;
    for (const std::string& feed : c.feeds) framer.Feed(feed.data(), feed.size());
    EXPECT_EQ(framer.state(), http::RequestFramer::State::kComplete) << c.name;
    EXPECT_EQ(framer.surplus(), c.surplus) << c.name;
  }
}

TEST(HttpReader, ContentLengthNameInAnyCase) {
  for (const char* name :
       {"Content-Length", "content-length", "CONTENT-LENGTH", "cOnTeNt-LeNgTh"}) {
    Pieces p{{std::string("POST /netonex HTTP/1.1\r\n") + name + ":   3 \r\n\r\nabc"}};
    std::string text;
    EXPECT_EQ(Read(p, &text), ReadOutcome::kComplete) << name;
    EXPECT_EQ(text.substr(text.size() - 3), "abc") << name;
  }
}

TEST(HttpReader, LargeBodyIsReadWholeAndOverTheBoundIsRefusedEarly) {
  const std::string body(1 << 20, 'b');
  Pieces whole{{"POST /netonex HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body}};
  std::string text;
  EXPECT_EQ(Read(whole, &text), ReadOutcome::kComplete);
  EXPECT_EQ(text.substr(text.size() - body.size()), body);

  // The length alone gives the refusal: the body is never waited for.
  Pieces over{{"POST /netonex HTTP/1.1\r\nContent-Length: " +
                   std::to_string(http::kMaxRequestBytes) + "\r\n\r\n",
               "x"}};
  // The declared length equals the bound, so together with the header block the request would
  // exceed it.
  EXPECT_EQ(Read(over, &text), ReadOutcome::kTooLarge);
  EXPECT_EQ(over.reads, 1);

  // Seventeen digits still fit a 64-bit size but lie far above the bound; a narrower type would
  // wrap.
  Pieces huge{{"POST /netonex HTTP/1.1\r\nContent-Length: 99999999999999999\r\n\r\n"}};
  EXPECT_EQ(Read(huge, &text), ReadOutcome::kTooLarge);

  // A header block that never ends is bounded as well.
  Pieces endless{{"POST /netonex HTTP/1.1\r\n", std::string(200, 'h')}};
  // The first piece holds 24 bytes, below the bound of 100; the second passes it with no blank
  // line seen.
  EXPECT_EQ(Read(endless, &text, 100), ReadOutcome::kTooLarge);
}

TEST(HttpReader, FindContentLength) {
  struct Case {
    const char* headers;
    http::LengthField field;
    std::size_t length;
  };
  // Repeated fields are compared by value: 7 and 07 agree on 7, 7 and 9 conflict, and so does 7
  // with an unreadable value in either order. Two identical unreadable values are merely invalid.
  // The name counts when it starts a header line, not inside X-Content-Length or the request line.
  const Case cases[] = {
      {"POST / HTTP/1.1\r\nContent-Length: 12", http::LengthField::kValid, 12},
      {"POST / HTTP/1.1\r\nContent-Length: 7\r\nContent-Length: 9", http::LengthField::kConflicting,
       0},
      {"POST / HTTP/1.1\r\nContent-Length: 7\r\ncontent-length:07", http::LengthField::kValid, 7},
      {"POST / HTTP/1.1\r\nContent-Length: 7\r\nHost: a\r\nCONTENT-LENGTH: x",
       http::LengthField::kConflicting, 0},
      {"POST / HTTP/1.1\r\nContent-Length: x\r\nContent-Length: 7", http::LengthField::kConflicting,
       0},
      {"POST / HTTP/1.1\r\nContent-Length: x\r\nContent-Length: x", http::LengthField::kInvalid, 0},
      {"POST / HTTP/1.1\r\nX-Content-Length: 5", http::LengthField::kAbsent, 0},
      {"POST /Content-Length: 5 HTTP/1.1\r\nHost: a", http::LengthField::kAbsent, 0},
      {"POST / HTTP/1.1\r\nContent-Length: -1", http::LengthField::kInvalid, 0},
      {"POST / HTTP/1.1\r\nContent-Length: 1x", http::LengthField::kInvalid, 0},
      {"POST / HTTP/1.1\r\nContent-Length:", http::LengthField::kInvalid, 0},
      {"POST / HTTP/1.1\r\nContent-Length:0", http::LengthField::kValid, 0},
  };
  for (const Case& c : cases) {
    std::size_t length = 0;
    EXPECT_EQ(http::FindContentLength(c.headers, &length), c.field) << c.headers;
    if (c.field == http::LengthField::kValid) {
      EXPECT_EQ(length, c.length) << c.headers;
    }
  }
}

}  // namespace
