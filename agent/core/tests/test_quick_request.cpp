/*
 * Pins down which requests the quick check accepts, once for whole POST texts and once for the
 * numbered parts of a GET request. Both tests walk a table of inputs with the expected verdict and
 * call the check directly, so no server or socket is involved. The cases share no state.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/quick_request.h"

namespace {

// The length is counted from the body itself, so a refused case built here is refused for its
// path, content or size, not for a wrong Content-Length.
std::string Post(const std::string& path, const std::string& body) {
  return "POST " + path +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

}  // namespace

TEST(QuickRequest, OnlyRequestsWithoutControlDialogFileOrTokenAreQuick) {
  const struct {
    // Holds the full text, headers included, because some cases need a cut-off header block or a
    // method other than POST.
    std::string request;
    bool quick;
  } cases[] = {
      {Post("/netonex", "{\"action\":\"version\"}"), true},
      {Post("/netonex", "{\"action\":\"VERSION\"}"), true},
      {Post("/netonex", ""), true},  // an empty action request asks for the version
      {Post("/netonex", "{\"action\":\"pkcs7\",\"data\":\"x\"}"), false},
      {Post("/netonex", "{\"action\":\"envSealFile\"}"), false},
      {Post("/quenlida", "{\"method\":\"SOF_GetVersion\"}"), true},
      {Post("/quenlida", "{\"method\":\"SOF_Base64EncodeString\",\"param\":{\"data\":\"a\"}}"),
       true},
      {Post("/quenlida", "{\"method\":\"sof_hashstring\",\"param\":{\"data\":\"a\"}}"), true},
      {Post("/quenlida", "{\"method\":\"SOF_HashFile\",\"param\":{\"srcFile\":\"/x\"}}"), false},
      {Post("/quenlida", "{\"method\":\"SOF_OpenFileDialog\"}"), false},
      {Post("/quenlida", "{\"method\":\"VerifyUserPin\",\"param\":{\"pin\":\"1\"}}"), false},
      // The name of a quick method elsewhere in the text makes nothing quick.
      {Post("/quenlida",
            "{\"method\":\"SOF_Pkcs7String\",\"param\":{\"data\":\"SOF_GetVersion\"}}"),
       false},
      {Post("/quenlida", "{\"method\":[\"SOF_GetVersion\"]}"), false},
      // A name written with escapes is the name it stands for.
      {Post("/quenlida", "{\"method\":\"SOF_\\u0047etVersion\"}"), true},
      {Post("/netonex", "{\"action\":\"\\u0056ersion\"}"), true},
      {Post("/quenlida", "{\"method\":\"SOF_Pkcs1Silent\",\"param\":{\"data\":\"a\\\"b\"}}"),
       false},
      {Post("/quenlida", "not json"), false},
      {"POST /quenlida HTTP/1.1\r\nHost: 127.0.0.1\r\n", false},  // no end of the header block
      {Post("/other", "{\"method\":\"SOF_GetVersion\"}"), false},
      {"OPTIONS /quenlida HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true},
      // Large enough that its answer might not fit the send buffer at once.
      {Post("/quenlida", "{\"method\":\"SOF_Base64EncodeString\",\"param\":{\"data\":\"" +
                             std::string(quick::kMaxBytes, 'a') + "\"}}"),
       false},
  };
  for (const auto& c : cases) {
    // The oversized case carries more than quick::kMaxBytes characters, so a failure prints just
    // the first 200.
    SCOPED_TRACE(c.request.substr(0, 200));
    EXPECT_EQ(quick::IsQuickPost(c.request), c.quick);
  }
}

// Parts count from 0, so the last has sort equal to total - 1: 1 of 3 is quick, 1 of 2 is not. A
// total of 0 is never quick.
TEST(QuickRequest, GetPartsBeforeTheLastAreQuick) {
  // One part serves all cases; its text stays the same, so only sort and total can change the
  // verdict.
  CMsgPart part;
  part.part = "eyJ9";
  const struct {
    int sort, total;
    bool quick;
  } cases[] = {{0, 2, true}, {1, 3, true}, {1, 2, false}, {0, 1, false}, {0, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sort) + " of " + std::to_string(c.total));
    part.sort = c.sort;
    part.total = c.total;
    EXPECT_EQ(quick::IsQuickGetPart(part), c.quick);
  }
}
