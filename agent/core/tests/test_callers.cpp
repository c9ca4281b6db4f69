// Who a request's caller is, and whose a token's login is: the headers that name a caller, and
// the idle bound of a login timed by a clock of the test's own.
#include <gtest/gtest.h>

#include <string>

#include "admin_origins.h"
#include "core/parse_request.h"
#include "platform/machine.h"
#include "platform/profile.h"
#include "token_logins.h"

namespace {

std::string CallerOf(const std::string& headers) {
  return CParseRequest::CallerOf("POST /quenlida HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                                 "Content-Length: 2\r\n\r\n{}");
}

TEST(RequestCaller, IsTheOriginOrTheRefererOrALocalProgram) {
  const std::string anonymous = CRequestHandlers::kAnonymousPage;
  const struct {
    const char* headers;
    std::string caller;
  } kCases[] = {
      {"", ""},  // a local program
      {"Origin: https://ca.example\r\n", "https://ca.example"},
      {"origin:   HTTPS://CA.Example:8443 \r\n", "https://ca.example:8443"},
      {"Origin: https://ca.example\r\nOrigin: https://ca.example\r\n", "https://ca.example"},
      // The Origin header counts over the Referer, which a page may choose.
      {"Referer: https://ca.example/enrol\r\nOrigin: https://evil.example\r\n",
       "https://evil.example"},
      {"Referer: https://ca.example/enrol?step=2\r\n", "https://ca.example"},
      {"Referer: http://ca.example:81\r\n", "http://ca.example:81"},
      // Pages whose origin cannot be told: they are nobody's.
      {"Origin: null\r\n", anonymous},
      {"Origin: https://ca.example\r\nOrigin: https://evil.example\r\n", anonymous},
      {"Origin: https://ca.example/path\r\n", anonymous},
      {"Origin: \r\n", anonymous},
      {"Referer: enrol.html\r\n", anonymous},
      {"Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n", anonymous},
  };
  for (const auto& c : kCases) EXPECT_EQ(CallerOf(c.headers), c.caller) << c.headers;
  // Only the header block names the caller, not a body that looks like one.
  EXPECT_EQ(CParseRequest::CallerOf(
                "POST /quenlida HTTP/1.1\r\nContent-Length: 27\r\n\r\nOrigin: https://x.example"),
            "");
}

class Logins : public ::testing::Test {
 protected:
  handlers::TokenLogins::Clock::time_point now_{};
  handlers::TokenLogins logins_{[this] { return now_; }};
};

TEST_F(Logins, ServeTheirCallerAloneUntilIdle) {
  logins_.Verified("T1", "https://a.example");
  EXPECT_FALSE(logins_.Use("T1", "https://b.example"));
  EXPECT_FALSE(logins_.Use("T1", ""));
  EXPECT_FALSE(logins_.Use("T2", "https://a.example"));
  // Each use counts the idle time anew.
  for (int i = 0; i < 3; ++i) {
    now_ += std::chrono::minutes(9);
    EXPECT_TRUE(logins_.Use("T1", "https://a.example")) << i;
  }
  now_ += handlers::TokenLogins::kIdleBound;
  EXPECT_FALSE(logins_.Use("T1", "https://a.example"));
  // Ended for good: time does not bring it back.
  now_ -= std::chrono::minutes(5);
  EXPECT_FALSE(logins_.Use("T1", "https://a.example"));
  // The control may still hold it.
  EXPECT_TRUE(logins_.MayBeLoggedIn("T1"));
  EXPECT_FALSE(logins_.MayBeLoggedIn("T2"));
}

TEST_F(Logins, EndWhenAnotherCallerVerifiesOrTheTokensLoginEnds) {
  logins_.Verified("T1", "https://a.example");
  logins_.Verified("T2", "https://a.example");
  logins_.Verified("T1", "https://b.example");
  EXPECT_FALSE(logins_.Use("T1", "https://a.example"));
  EXPECT_TRUE(logins_.Use("T1", "https://b.example"));
  EXPECT_TRUE(logins_.Use("T2", "https://a.example"));
  // An anonymous page earns nothing, but takes the login from the one who had it.
  logins_.Verified("T2", CRequestHandlers::kAnonymousPage);
  EXPECT_FALSE(logins_.Use("T2", "https://a.example"));
  EXPECT_FALSE(logins_.Use("T2", CRequestHandlers::kAnonymousPage));
  EXPECT_TRUE(logins_.MayBeLoggedIn("T2"));
  logins_.Disowned("T1");
  EXPECT_FALSE(logins_.Use("T1", "https://b.example"));
  EXPECT_TRUE(logins_.MayBeLoggedIn("T1"));
  logins_.Ended("T1");
  EXPECT_FALSE(logins_.MayBeLoggedIn("T1"));
}

TEST(AdminOrigins, AreTheSitesTheSettingNamesWhole) {
  const std::string cfg = platform::machine::root() + "/admin-origins.ini";
  ASSERT_TRUE(platform::profile::writeString(
      cfg, "PIN", "ADMINORIGINS",
      " https://CA.example/ ; ;http://ca.example:8080;https://b.example"));
  const handlers::AdminOrigins origins(cfg);
  for (const char* yes : {"https://ca.example", "http://ca.example:8080", "https://b.example"})
    EXPECT_TRUE(origins.Allows(yes)) << yes;
  for (const char* no :
       {"", "null", "http://ca.example", "https://ca.example:8443",
        "https://ca.example.evil.example", "https://example", "https://b.example/"})
    EXPECT_FALSE(origins.Allows(no)) << no;
  // Without the setting, no page may send it.
  EXPECT_FALSE(
      handlers::AdminOrigins(platform::machine::root() + "/none.ini").Allows("https://ca.example"));
}

}  // namespace
