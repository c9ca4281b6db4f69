// The agent's repair of the NetONEX control's registration, each case with an agent and a machine
// of its own: a request that finds the control unregistered copies and registers it again and
// is served; without the control in the agent's folder the request fails cleanly; many requests
// that find it unregistered at once are served by one repair.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_install.h"
#include "platform/registry.h"
#include "platform/testing/shell.h"
#include "support/base64.h"
#include "support/errors.h"
#include "tokendialogs/standing_answers.h"
#include "tokenstore/token_store.h"

namespace {

using namespace agenttest;
using platform::testing::Quoted;
using platform::testing::Shell;
namespace reg = platform::reg;

constexpr char kSerial[] = "REPAIR-RSA";
constexpr char kPin[] = "502618";
constexpr const char* kProgIds[] = {"NetONEX.CertificateCollectionX.1", "NetONEX.CertificateX.1",
                                    "NetONEX.MainX.1"};

Json::Value Pkcs1(int port, const std::string& data, int waitSeconds = kAnswerWaitSeconds) {
  const std::string body = "{\"action\":\"pkcs1\",\"data\":\"" + data + "\"}";
  const HttpAnswer answer =
      SplitAnswer(HttpExchange(port, {PostRequest("/netonex", body)}, 0, waitSeconds));
  Json::Value parsed;
  if (!answer.ok) return parsed;
  Json::CharReaderBuilder reader;
  std::string errors;
  std::istringstream in(answer.body);
  if (!Json::parseFromStream(reader, in, &parsed, &errors)) parsed = Json::Value();
  return parsed;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool Registered() {
  for (const char* progId : kProgIds)
    if (!reg::keyExists(reg::Root::ClassesRoot, std::string(progId) + "\\CLSID")) return false;
  return true;
}

class NetonexRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    ports_ = agent_.PickPorts();
    agent_.WriteConfig(ports_);
    tokenstore::NewToken wanted;
    wanted.serial = kSerial;
    wanted.label = "Repair token";
    wanted.userPin = kPin;
    wanted.adminPin = "88888888";
    std::string error;
    ASSERT_TRUE(tokenstore::addToken(wanted, &error)) << error;
    ASSERT_TRUE(tokenstore::plug(kSerial, &error)) << error;
    ASSERT_TRUE(tokendialogs::setStandingCertificateChoice(tokendialogs::StandingChoice::First));
    ASSERT_TRUE(tokendialogs::setStandingPin(kSerial, kPin));
  }
  void StartAgent() {
    agent_.Start();
    ASSERT_TRUE(AgentInstall::WaitListening(ports_.http));
  }
  // The installed place the agent repairs into, on this 64-bit machine.
  std::string Installed() {
    return agent_.machine().root() + "/drive_c/windows/syswow64/NetONEX.dll";
  }
  // openssl's verdict on a PKCS#1 signature of `data` by the certificate `cert`.
  bool Verifies(const Json::Value& answer, const std::string& data, const std::string& name) {
    const std::string dir = agent_.machine().scratch() + "/" + name;
    std::filesystem::create_directories(dir);
    const std::string der = agent_.machine().writeFile(
        dir + "/cert.der", tarnwick::CBase64().DecodeString(answer["cert"].asString()));
    const std::string sig = agent_.machine().writeFile(
        dir + "/sig.bin", tarnwick::CBase64().DecodeString(answer["signData"].asString()));
    const std::string file = agent_.machine().writeFile(dir + "/data.txt", data);
    int status = -1;
    platform::testing::runCommand("openssl x509 -inform DER -in " + Quoted(der) +
                                      " -noout -pubkey -out " + Quoted(dir + "/pub.pem") +
                                      " && openssl dgst -sha256 -verify " +
                                      Quoted(dir + "/pub.pem") + " -signature " + Quoted(sig) +
                                      " " + Quoted(file) + " >/dev/null 2>&1",
                                  &status);
    return status == 0;
  }

  AgentInstall agent_;
  Ports ports_;
};

TEST_F(NetonexRepair, AnUnregisteredControlIsRepairedByTheRequestThatNeedsIt) {
  ASSERT_TRUE(agent_.InstallNetonex());
  ASSERT_EQ(agent_.Regsvr32("/u /s", agent_.netonexPath()), 0);
  ASSERT_FALSE(Registered());
  StartAgent();
  const Json::Value answer = Pkcs1(ports_.http, "repaired");
  EXPECT_EQ(answer["resultCode"], 0) << answer.toStyledString();
  EXPECT_TRUE(Verifies(answer, "repaired", "one"));
  EXPECT_TRUE(Registered());
  // Registered where the repair put it: the copy in the system folder.
  EXPECT_TRUE(std::filesystem::exists(Installed()));
  std::string clsid, server;
  ASSERT_TRUE(reg::readString(reg::Root::ClassesRoot, "NetONEX.MainX.1\\CLSID", "", &clsid));
  ASSERT_TRUE(
      reg::readString(reg::Root::ClassesRoot, "CLSID\\" + clsid + "\\InprocServer32", "", &server));
  EXPECT_EQ(server, "C:\\windows\\syswow64\\NetONEX.dll");
  const std::string log = agent_.LogTextWith("RepairNetonexCom done");
  EXPECT_NE(log.find("Netonex not in windows....start copy to windows..."), std::string::npos)
      << log;
  EXPECT_NE(log.find("NetONEX copy OK"), std::string::npos);
  EXPECT_NE(log.find("RepairNetonexCom done"), std::string::npos);
  // The next request finds it registered and repairs nothing.
  EXPECT_EQ(Pkcs1(ports_.http, "again")["resultCode"], 0);
  EXPECT_EQ(Count(agent_.LogText(), "registering C:\\windows\\syswow64\\NetONEX.dll"), 1u);
  EXPECT_EQ(agent_.Stop(), 0);
}

TEST_F(NetonexRepair, WithoutTheControlInTheAgentsFolderTheRequestAnswers8002) {
  ASSERT_TRUE(agent_.InstallNetonex(false));
  std::filesystem::remove(agent_.netonexPath());
  StartAgent();
  const Json::Value answer = Pkcs1(ports_.http, "nothing to repair with");
  EXPECT_EQ(answer["resultCode"], 8002) << answer.toStyledString();
  EXPECT_EQ(answer["errorString"], PageMessage(8002));
  EXPECT_FALSE(Registered());
  EXPECT_FALSE(std::filesystem::exists(Installed()));
  // A request's records land once its answer is out: the stopped agent has written them all.
  EXPECT_EQ(agent_.Stop(), 0);
  const std::string log = agent_.LogText();
  EXPECT_NE(log.find("copy NetONEX fail. last error = 2"), std::string::npos) << log;
  EXPECT_NE(log.find("RepairNetonexCom failed"), std::string::npos);
}

// A repair whose registration tool hangs holds only its own request: one that finds the repair
// under way waits for it 10 s at most and answers the repair's failure, 8002.
TEST_F(NetonexRepair, ARequestWaitsForARepairUnderWayAtMostTenSeconds) {
  ASSERT_TRUE(agent_.InstallNetonex());
  ASSERT_EQ(agent_.Regsvr32("/u /s", agent_.netonexPath()), 0);
  // The registration tool hangs until the test opens its gate (the agent's own bound ends it
  // after 30 s otherwise).
  const std::string system32 = agent_.machine().root() + "/drive_c/windows/system32";
  const std::string gate = agent_.machine().scratch() + "/regsvr32-gate";
  std::filesystem::rename(system32 + "/regsvr32.exe", system32 + "/regsvr32-real.exe");
  agent_.machine().writeFile(system32 + "/regsvr32.exe",
                             "#!/bin/sh\nwhile [ ! -e " + Quoted(gate) +
                                 " ]; do sleep 0.05; done\nexec " +
                                 Quoted(system32 + "/regsvr32-real.exe") + " \"$@\"\n");
  std::filesystem::permissions(system32 + "/regsvr32.exe", std::filesystem::perms::owner_all);
  StartAgent();

  std::atomic<bool> firstAnswered{false};
  Json::Value first;
  std::thread repairing([&] {
    first = Pkcs1(ports_.http, "the repairing request", 120);
    firstAnswered = true;
  });
  auto logHas = [&](const std::string& text, std::chrono::seconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (agent_.LogText().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  };
  ASSERT_TRUE(logHas("registering C:\\windows\\syswow64\\NetONEX.dll", std::chrono::seconds(60)));
  const Json::Value waiting = Pkcs1(ports_.http, "a request behind the repair", 60);
  EXPECT_EQ(waiting["resultCode"], 8002) << waiting.toStyledString();
  EXPECT_EQ(waiting["errorString"], PageMessage(8002));
  EXPECT_FALSE(firstAnswered.load());
  EXPECT_NE(agent_.LogTextWith("a repair under way did not end within 10 s")
                .find("a repair under way did not end within 10 s"),
            std::string::npos);

  // Once the tool runs, the repair ends and serves its own request.
  agent_.machine().writeFile(gate, "");
  repairing.join();
  EXPECT_EQ(first["resultCode"], 0) << first.toStyledString();
  EXPECT_TRUE(Verifies(first, "the repairing request", "first"));
  EXPECT_TRUE(Registered());
  EXPECT_EQ(agent_.Stop(), 0);
}

TEST_F(NetonexRepair, FiftyRequestsThatFindItUnregisteredAtOnceCauseOneRepair) {
  ASSERT_TRUE(agent_.InstallNetonex());
  ASSERT_EQ(agent_.Regsvr32("/u /s", agent_.netonexPath()), 0);
  StartAgent();
  constexpr int kRequests = 50;
  std::vector<Json::Value> answers(kRequests);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&, i] {
      // All start together, so that they find the control unregistered at once.
      ++ready;
      while (ready.load() < kRequests) std::this_thread::yield();
      answers[i] = Pkcs1(ports_.http, "request " + std::to_string(i));
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kRequests; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answers[i]["resultCode"], 0) << answers[i].toStyledString();
    EXPECT_TRUE(Verifies(answers[i], "request " + std::to_string(i), "r" + std::to_string(i)));
  }
  EXPECT_TRUE(Registered());
  // A request's records land once its answer is out: the stopped agent has written them all.
  EXPECT_EQ(agent_.Stop(), 0);
  const std::string log = agent_.LogText();
  EXPECT_EQ(Count(log, "registering C:\\windows\\syswow64\\NetONEX.dll"), 1u) << log;
  EXPECT_EQ(Count(log, "NetONEX copy OK"), 1u);
  // Each other request that found it unregistered waited for that one repair and was served by
  // it.
  const size_t asked = Count(log, "repairing it");
  EXPECT_GE(asked, 1u);
  EXPECT_EQ(Count(log, "RepairNetonexCom done"), asked);
  EXPECT_EQ(Count(log, "not repeated"), asked - 1);
}

}  // namespace
