/*
 * Drives a running agent from outside, over plain HTTP and over TLS, and judges it by its answers,
 * its handshakes, its connection handling and its log. Apart from the last test, the tests share
 * one agent, started once for the suite, so each must leave it serving. Raw requests go out
 * through HttpExchange and come back through SplitAnswer to the IsVersion and IsActionError
 * checks, while curl and openssl run as shell commands where TLS is needed. The last test starts
 * an agent of its own because it needs a different configuration.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <thread>

#include "agent_install.h"
#include "support/base64.h"
#include "support/errors.h"
#include "support/json_util.h"

namespace {

using namespace agenttest;
using platform::testing::runCommand;

// One agent for the tests of this file, with certificates and ports of its own.
class AgentHttp : public ::testing::Test {
 protected:
  // The order matters: the ports go into the configuration, and configuration and certificates are
  // in place before the agent starts. Waiting for both ports keeps the first test from connecting
  // too early.
  static void SetUpTestSuite() {
    agent_ = std::make_unique<AgentInstall>();
    ports_ = agent_->PickPorts();
    agent_->WriteConfig(ports_);
    ASSERT_TRUE(agent_->MakeCertificates());
    agent_->Start();
    ASSERT_TRUE(AgentInstall::WaitListening(ports_.http));
    ASSERT_TRUE(AgentInstall::WaitListening(ports_.ssl));
  }
  static void TearDownTestSuite() {
    // The exit status is part of the check: after all the tests the agent must still stop with 0.
    EXPECT_EQ(agent_->Stop(), 0);
    agent_.reset();
  }

  // A body that does not parse is reported here with its text but does not end the test; the
  // caller goes on with whatever value v holds.
  static Json::Value Parse(const std::string& body) {
    Json::Value v;
    EXPECT_TRUE(tarnwick::ParseJsonText(body, &v)) << body;
    return v;
  }
  // Success carries resultCode as the number 0, while IsActionError expects its code as a string,
  // "8001" for example. JsonCpp compares types too, so the two forms are not interchangeable.
  static bool IsVersion(const HttpAnswer& a) {
    Json::Value v = Parse(a.body);
    return a.ok && v["resultCode"] == 0 && v["version"] == "1.0.18.1";
  }
  static bool IsActionError(const HttpAnswer& a, int code) {
    Json::Value v = Parse(a.body);
    return a.ok && v["resultCode"] == std::to_string(code) && v["ErrorString"] == PageMessage(code);
  }
  // The arguments go into a shell command as they are, so the caller must quote them. With
  // --cacert a certificate that does not verify makes curl fail, and the empty output then fails
  // in Parse.
  static std::string Https(const std::string& curlArgs) {
    return runCommand("curl -s --max-time 20 --cacert '" + agent_->rootCaPath() + "' " + curlArgs +
                      " https://127.0.0.1:" + std::to_string(ports_.ssl) + "/netonex");
  }

  static std::unique_ptr<AgentInstall> agent_;
  static Ports ports_;
};

std::unique_ptr<AgentInstall> AgentHttp::agent_;
Ports AgentHttp::ports_;

// Holds no single quote, so it can stand between single quotes in the shell commands below.
const std::string kVersionBody = "{\"action\":\"version\"}";

TEST_F(AgentHttp, VersionWithCurlOverHttpAndHttps) {
  std::string http =
      runCommand("curl -s --max-time 10 -X POST http://127.0.0.1:" + std::to_string(ports_.http) +
                 "/netonex -d '" + kVersionBody + "'");
  Json::Value v = Parse(http);
  EXPECT_EQ(v["resultCode"], 0);
  EXPECT_EQ(v["version"], "1.0.18.1");

  // Trusting only the installation's root: the leaf must verify for 127.0.0.1 and localhost.
  v = Parse(Https("-X POST -d '" + kVersionBody + "'"));
  EXPECT_EQ(v["version"], "1.0.18.1");
  std::string byName =
      runCommand("curl -s --max-time 10 --cacert '" + agent_->rootCaPath() + "' -X POST -d '" +
                 kVersionBody + "' https://localhost:" + std::to_string(ports_.ssl) + "/netonex");
  EXPECT_EQ(Parse(byName)["version"], "1.0.18.1");
}

TEST_F(AgentHttp, OnlyTls12AndLaterAreAccepted) {
  // The client is allowed the old protocols, so a refusal can only come from the agent.
  auto handshake = [](const std::string& option) {
    // Starts as a failure, so only a status of 0 reported by the command counts as a handshake.
    // The pipeline's status is that of its last command, and a timeout gives a non-zero one, so a
    // hang counts as refused.
    int status = -1;
    runCommand(
        "echo | timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(ports_.ssl) +
            " " + option + " -cipher 'DEFAULT:@SECLEVEL=0' > /dev/null 2>&1",
        &status);
    return status == 0;
  };
  EXPECT_FALSE(handshake("-tls1"));
  EXPECT_FALSE(handshake("-tls1_1"));
  // These two also prove the command itself: if openssl were absent or an option wrong, the
  // refusals above would pass for the wrong reason, but these would fail.
  EXPECT_TRUE(handshake("-tls1_2"));
  EXPECT_TRUE(handshake("-tls1_3"));
  // Plain HTTP on the HTTPS port gets no answer, and the agent goes on serving.
  EXPECT_EQ(HttpExchange(ports_.ssl, {PostRequest("/netonex", kVersionBody)}), "");
  EXPECT_EQ(Parse(Https("-X POST -d '" + kVersionBody + "'"))["version"], "1.0.18.1");
}

TEST_F(AgentHttp, Tls12OffersOnlyForwardSecretAeadCiphers) {
  // The client offers one suite at a time and allows old ones, so a refusal is the agent's.
  auto handshake = [](const std::string& options) {
    int status = -1;
    runCommand("echo | timeout 20 openssl s_client -connect 127.0.0.1:" +
                   std::to_string(ports_.ssl) + " " + options + " > /dev/null 2>&1",
               &status);
    return status == 0;
  };
  struct Case {
    const char* cipher;
    bool accepted;
  };
  const Case cases[] = {
      {"AES128-SHA", false},                 // RSA key exchange, CBC
      {"AES256-GCM-SHA384", false},          // RSA key exchange: no forward secrecy
      {"ECDHE-RSA-AES128-SHA", false},       // CBC with SHA-1
      {"ECDHE-RSA-AES256-SHA384", false},    // CBC
      {"DHE-RSA-AES128-GCM-SHA256", false},  // finite-field DH is not offered either
      {"ECDHE-RSA-AES128-GCM-SHA256", true},
      {"ECDHE-RSA-AES256-GCM-SHA384", true},
      {"ECDHE-RSA-CHACHA20-POLY1305", true},
  };
  for (const Case& c : cases) {
    // The first case becomes -tls1_2 -cipher 'AES128-SHA:@SECLEVEL=0'. Fixing the version matters,
    // since -cipher does not govern TLS 1.3 and a 1.3 handshake could succeed whatever suite is
    // listed.
    EXPECT_EQ(handshake(std::string("-tls1_2 -cipher '") + c.cipher + ":@SECLEVEL=0'"), c.accepted)
        << c.cipher;
  }
  // TLS 1.3 keeps its own suites.
  EXPECT_TRUE(handshake("-tls1_3 -ciphersuites TLS_AES_128_GCM_SHA256"));
  EXPECT_TRUE(handshake("-tls1_3 -ciphersuites TLS_CHACHA20_POLY1305_SHA256"));
}

TEST_F(AgentHttp, FramingOfPostRequests) {
  const std::string request = PostRequest("/netonex", kVersionBody);
  // Index of the first body byte. Hence split - 2 falls between the two line ends of the blank
  // line, and split + 5 cuts the 20-byte body after {"act.
  const std::size_t split = request.find("\r\n\r\n") + 4;
  const std::string pad(1 << 20, 'p');
  // The wrapping adds 29 bytes to the 1,048,576 of padding, so the body is 1,048,605 bytes long,
  // still well under the bound tested further down.
  const std::string big = "{\"action\":\"version\",\"pad\":\"" + pad + "\"}";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    // True expects the version answer, false expects error 8001.
    bool version;
  };
  const Case cases[] = {
      {"headers and body in separate writes",
       {request.substr(0, split), request.substr(split)},
       true},
      {"cut inside the blank line",
       {request.substr(0, split - 2), request.substr(split - 2)},
       true},
      {"cut inside the body", {request.substr(0, split + 5), request.substr(split + 5)}, true},
      {"lower-case content-length",
       {PostRequest("/netonex", kVersionBody, "content-length")},
       true},
      {"upper-case CONTENT-LENGTH",
       {PostRequest("/netonex", kVersionBody, "CONTENT-LENGTH")},
       true},
      {"body of 1 MiB", {PostRequest("/netonex", big)}, true},
      {"no Content-Length", {"POST /netonex HTTP/1.1\r\nHost: a\r\n\r\n" + kVersionBody}, false},
  };
  for (const Case& c : cases) {
    HttpAnswer a = SplitAnswer(HttpExchange(ports_.http, c.pieces, 150));
    if (c.version) {
      EXPECT_TRUE(IsVersion(a)) << c.name << "\n" << a.body;
    } else {
      EXPECT_TRUE(IsActionError(a, 8001)) << c.name << "\n" << a.body;
    }
  }
  // The same large body through TLS, which arrives in many records.
  std::string bigFile = agent_->machine().writeFile(agent_->machine().scratch() + "/big.json", big);
  EXPECT_EQ(Parse(Https("-X POST --data-binary @'" + bigFile + "'"))["version"], "1.0.18.1");
}

TEST_F(AgentHttp, RequestOverTheBoundIsRefusedAndServingGoesOn) {
  // One byte more than 16 MiB, 16,777,217, the smallest length that must be refused.
  const std::size_t over = 16u * 1024u * 1024u + 1;
  std::string head =
      "POST /netonex HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(over) + "\r\n\r\n";
  // Only part of the body is sent: the answer comes from the length alone.
  HttpAnswer a = SplitAnswer(HttpExchange(ports_.http, {head, std::string(1 << 20, 'x')}));
  EXPECT_TRUE(IsActionError(a, 8001)) << a.body;

  // curl sending the whole body still reads the refusal.
  std::string file = agent_->machine().scratch() + "/over.bin";
  // Writes exactly that many zero bytes, so the length curl announces is over the bound by one as
  // well.
  runCommand("head -c " + std::to_string(over) + " /dev/zero > '" + file + "'");
  std::string out = runCommand("curl -s --max-time 20 -X POST --data-binary @'" + file +
                               "' http://127.0.0.1:" + std::to_string(ports_.http) + "/netonex");
  Json::Value v = Parse(out);
  EXPECT_EQ(v["resultCode"], "8001");

  EXPECT_TRUE(
      IsVersion(SplitAnswer(HttpExchange(ports_.http, {PostRequest("/netonex", kVersionBody)}))));
}

TEST_F(AgentHttp, EveryAnswerCarriesTheCorsHeaders) {
  // A mix of good requests, a failing action, an unknown path, a preflight, a GET and text that is
  // not HTTP at all. All must get status 200 and the same headers, since a page can read an error
  // only if the CORS headers come with it.
  const std::string requests[] = {
      PostRequest("/netonex", kVersionBody),
      PostRequest("/netonex", "{\"action\":\"pkcs1\",\"data\":\"x\"}"),
      PostRequest("/quenlida", "{\"method\":\"SOF_GetVersion\"}"),
      PostRequest("/elsewhere", kVersionBody),
      "OPTIONS /netonex HTTP/1.1\r\nHost: a\r\nOrigin: http://127.0.0.1:1\r\n"
      "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: content-type\r\n\r\n",
      "GET /?callback=cb&sort=0&total=1&sn=1&part=x HTTP/1.1\r\nHost: a\r\n\r\n",
      "garbage\r\n\r\n",
  };
  for (const std::string& r : requests) {
    HttpAnswer a = SplitAnswer(HttpExchange(ports_.http, {r}));
    ASSERT_TRUE(a.ok) << r;
    // rfind with position 0 looks only at the start of the text, so this is a prefix test.
    EXPECT_EQ(a.headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r;
    // Compared byte for byte: two of the names have no space after the colon, and the closing line
    // end rules out a longer value.
    for (const char* h :
         {"Access-Control-Allow-Origin: *\r\n", "Access-Control-Allow-Methods:POST\r\n",
          "Access-Control-Allow-Headers:x-requested-with,content-type\r\n",
          "Content-Type: application/json;charset=UTF-8\r\n"}) {
      EXPECT_NE(a.headers.find(h), std::string::npos) << h << " in answer to " << r;
    }
  }
}

TEST_F(AgentHttp, APrivateNetworkPreflightIsAllowedOnBothPorts) {
  // Browsers send this last header when a page from a public site wants to reach a more private
  // address such as loopback, and block the call unless the answer allows it.
  const std::string preflight =
      "OPTIONS /quenlida HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://www.velmora.cn\r\n"
      "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: content-type\r\n"
      "Access-Control-Request-Private-Network: true\r\n\r\n";
  HttpAnswer plain = SplitAnswer(HttpExchange(ports_.http, {preflight}));
  ASSERT_TRUE(plain.ok);
  EXPECT_NE(plain.headers.find("Access-Control-Allow-Private-Network: true\r\n"), std::string::npos)
      << plain.headers;
  EXPECT_NE(plain.headers.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos);
  // -i puts the response headers into curl's output, where the check below looks for them.
  const std::string tls = runCommand(
      "curl -s -i --max-time 20 --cacert '" + agent_->rootCaPath() +
      "' -X OPTIONS -H 'Origin: https://www.velmora.cn' -H 'Access-Control-Request-Method: POST'"
      " -H 'Access-Control-Request-Private-Network: true' https://127.0.0.1:" +
      std::to_string(ports_.ssl) + "/quenlida");
  EXPECT_NE(tls.find("Access-Control-Allow-Private-Network: true\r\n"), std::string::npos) << tls;
  // An ordinary request carries no such header.
  HttpAnswer post = SplitAnswer(HttpExchange(ports_.http, {PostRequest("/netonex", kVersionBody)}));
  EXPECT_EQ(post.headers.find("Private-Network"), std::string::npos);
}

TEST_F(AgentHttp, ManyConnectionsAtOnceAreAllAnswered) {
  constexpr int kClients = 150;  // more than are served at once
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    // The index is captured by value because the loop changes it while threads run; the counter is
    // shared and therefore atomic.
    clients.emplace_back([&answered, i] {
      std::vector<std::string> pieces;
      std::string r = PostRequest("/netonex", kVersionBody);
      // Every third client, 50 of the 150, sends its first 20 bytes and then the rest, so
      // unfinished requests hold connections while others arrive.
      if (i % 3 == 0)
        pieces = {r.substr(0, 20), r.substr(20)};
      else
        pieces = {r};
      if (IsVersion(SplitAnswer(HttpExchange(ports_.http, pieces, 100)))) ++answered;
    });
  }
  // Joining first makes the count final and keeps the counter alive for as long as a thread uses
  // it.
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(answered.load(), kClients);
}

// An answered connection is let go at once, unless its peer sent more than its request: that is
// taken in first, so that the peer reads its answer without a reset.
TEST_F(AgentHttp, AnAnsweredConnectionIsLetGoUnlessThePeerSentMore) {
  struct Case {
    const char* name;
    std::string extra;  // sent with the request, in the same write
    bool letGo;
  };
  const Case cases[] = {
      {"the request alone", "", true},
      {"a line end after the body", "\r\n", false},
      {"a second request after it", PostRequest("/netonex", kVersionBody), false}};
  for (const Case& c : cases) {
    // A socket of its own, since the probing below needs this end to stay open after the answer
    // has been read.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(ports_.http));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << c.name;
    // Bounds each recv: if the agent neither answers nor closes, the read loop ends with an error
    // and the test fails instead of hanging.
    timeval tv{kAnswerWaitSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string request = PostRequest("/netonex", kVersionBody) + c.extra;
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string raw;
    char buf[4096];
    // Reads until the agent ends its side, which gives 0, or until an error or the timeout gives
    // -1.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, n);
    EXPECT_TRUE(IsVersion(SplitAnswer(raw))) << c.name << "\n" << raw;
    // Our end still open, we send on: a connection the agent let go answers with a reset, which
    // the next send reports; one it still takes in from stays quiet. The agent's end comes just
    // after the answer's: a byte sent at once could still be taken in, as it should be.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Succeeds in both cases, because the kernel takes the byte before any reset can come back.
    // MSG_NOSIGNAL makes a send on a broken connection return an error where SIGPIPE would
    // otherwise end the test process.
    ASSERT_EQ(::send(fd, "x", 1, MSG_NOSIGNAL), 1) << c.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool reset = ::send(fd, "y", 1, MSG_NOSIGNAL) < 0;
    EXPECT_EQ(reset, c.letGo) << c.name;
    ::close(fd);
  }
  EXPECT_TRUE(
      IsVersion(SplitAnswer(HttpExchange(ports_.http, {PostRequest("/netonex", kVersionBody)}))));
}

TEST_F(AgentHttp, LogRecordsFollowTheConventionAndHoldNoBodies) {
  // Sent by POST over HTTP, by POST over HTTPS with an unknown action, and in GET queries, so that
  // each route has its chance to leak it into the log.
  const std::string secret = "PIN-0123456789-SECRET";
  HttpExchange(ports_.http,
               {PostRequest("/netonex", "{\"action\":\"version\",\"pin\":\"" + secret + "\"}")});
  Https("-X POST -d '{\"action\":\"nothing\",\"password\":\"" + secret + "\"}'");
  HttpExchange(ports_.http, {"GET /?callback=cb&part=" + secret + " HTTP/1.1\r\n\r\n"});
  // A whole GET message that reaches its handler: neither its text nor its Base64 form is logged.
  std::string message = tarnwick::CBase64().EncodeString(
      "{\"method\":\"VerifyUserPin\",\"param\":{\"sDeviceSN\":\"1\",\"sUserPin\":\"" + secret +
      "\"}}");
  std::string part;
  for (char c : message) {
    // These three Base64 characters have meanings of their own in a URL, and a bare + may be read
    // as a space. For example, ab+/== becomes ab%2B%2F%3D%3D.
    part += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
  }
  // Taken before the request goes out, so that the record awaited below can be told from text
  // already in the log.
  const std::size_t logBefore = agent_->LogText().size();
  HttpAnswer pin = SplitAnswer(HttpExchange(
      ports_.http, {"GET /?sort=0&total=1&sn=s&part=" + part + "&callback=cb HTTP/1.1\r\n\r\n"}));
  EXPECT_NE(pin.body.find("\"ErrorCode\""), std::string::npos) << pin.body;

  std::string log;
  // Fatal on failure, because the searches for the secret would all pass on an empty log.
  ASSERT_TRUE(
      agent_->WaitForRecord("Function:CParseRequest::Req_VerifyUserPin | failed", logBefore, &log));
  EXPECT_EQ(log.find(secret), std::string::npos);
  // 24 Base64 characters stand for the first 18 bytes, {"method":"VerifyU, so even a shortened
  // copy of the message would be found.
  EXPECT_EQ(log.find(message.substr(0, 24)), std::string::npos);
  EXPECT_EQ(log.find("\"action\""), std::string::npos);
  EXPECT_EQ(log.find("1.0.18.1\""), std::string::npos);  // no answer text either
  std::regex record(
      R"(\[\d+\] \d{4}/\d{1,2}/\d{1,2} \d{1,2}:\d{1,2}:\d{1,2} \d{1,3} )"
      // Class and method names such as CParseRequest::SOF_GetVersion or CNetOneX::Pkcs1.
      R"(Function:[A-Za-z][A-Za-z0-9]*::[A-Za-z_][A-Za-z0-9_]* \| .*)");
  std::size_t pos = 0, count = 0;
  while (pos < log.size()) {
    std::size_t end = log.find("\r\n", pos);
    // Must stop the test: npos + 2 wraps round to 1, and the loop would start over without end.
    ASSERT_NE(end, std::string::npos) << "unterminated record";
    std::string line = log.substr(pos, end - pos);
    EXPECT_TRUE(std::regex_match(line, record)) << line;
    pos = end + 2;
    ++count;
  }
  // Keeps the format check from passing on a log with hardly any records in it.
  EXPECT_GT(count, 20u);
  // The spellings are those the agent writes and must match exactly, so correcting one here breaks
  // the check.
  for (const char* text : {"reciver httpRequest:", "SendResponse: ", "Send https", "Send Http ",
                           "parseMsg sucess !", "bind server port:"}) {
    EXPECT_NE(log.find(text), std::string::npos) << text;
  }
}

TEST(AgentLog, LogflagZeroWritesNoRecord) {
  AgentInstall agent;
  Ports ports = agent.PickPorts();
  // No certificates are made for this agent, so only its HTTP port is awaited and used.
  agent.WriteConfig(ports, "[LOG_CFG]\r\nLOGFLAG=0\r\n");
  agent.Start();
  ASSERT_TRUE(AgentInstall::WaitListening(ports.http));
  HttpExchange(ports.http, {PostRequest("/netonex", kVersionBody)});
  // Stopped before the log is read, so that no late record can be missed.
  EXPECT_EQ(agent.Stop(), 0);
  EXPECT_EQ(agent.LogText(), "");
  std::string folder = agent.LogPath().substr(0, agent.LogPath().rfind('/'));
  // The log's folder must exist even though nothing is recorded in it.
  EXPECT_EQ(runCommand("test -d '" + folder + "' && echo yes"), "yes\n");
}

}  // namespace
