/*
 * Two tests run an installed agent beside a page server and have headless Chromium load a page
 * whose script posts to the agent. The script writes what it could read into the page, and the
 * tests search the dumped DOM for those strings. Order matters: the agent's port is picked first
 * because it is spliced into the script's text, and the agent must be listening before the browser
 * starts.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent_install.h"
#include "page_server.h"

namespace {

using namespace agenttest;

TEST(AgentBrowser, PageReadsTheAnswersWithFetch) {
  if (!HaveChromium()) GTEST_SKIP() << "no chromium";
  AgentInstall agent;
  Ports ports = agent.PickPorts();
  agent.WriteConfig(ports);
  agent.Start();
  ASSERT_TRUE(AgentInstall::WaitListening(ports.http));

  // A string body without a Content-Type header goes out as text/plain, which needs no preflight;
  // application/json makes the browser send an OPTIONS request first. Either way the script can
  // read the JSON only if the agent's CORS headers admit the page's origin; otherwise fetch throws
  // and the line reads "label=failed:...".
  const std::string page = R"(<!doctype html><html><head><meta charset="utf-8"></head><body>
<pre id="out">pending</pre>
<script>
const agent = 'http://127.0.0.1:)" +
                           std::to_string(ports.http) + R"(';
async function ask(label, path, init) {
  try {
    const r = await fetch(agent + path, init);
    const j = await r.json();
    return label + '=' + r.status + ':' + j.resultCode + ':' + (j.version || j.ErrorString);
  } catch (e) {
    return label + '=failed:' + e;
  }
}
(async () => {
  const body = JSON.stringify({action: 'version'});
  const lines = [
    await ask('simple', '/netonex', {method: 'POST', body}),
    await ask('preflighted', '/netonex',
              {method: 'POST', body, headers: {'Content-Type': 'application/json'}}),
    await ask('error', '/nowhere', {method: 'POST', body}),
  ];
  document.getElementById('out').textContent = 'done\n' + lines.join('\n');
})();
</script></body></html>)";
  PageServer server(page);
  ASSERT_TRUE(server.ok());

  std::string dom = LoadInChromium(server.url(), agent.machine().scratch());
  ASSERT_NE(dom.find("done"), std::string::npos) << dom;
  // HTTP status, resultCode, then version. The script's source holds the labels only as separate
  // quoted words, so "simple=" can come only from its output.
  EXPECT_NE(dom.find("simple=200:0:1.0.18.1"), std::string::npos) << dom;
  EXPECT_NE(dom.find("preflighted=200:0:1.0.18.1"), std::string::npos) << dom;
  // An unknown path still answers HTTP 200; the failure is in resultCode 8001, and with no version
  // the script falls back to ErrorString.
  EXPECT_NE(dom.find("error=200:8001:无法识别的请求"), std::string::npos) << dom;
  EXPECT_EQ(agent.Stop(), 0);
}

// A page of a public web site calling the agent on the user's own machine: its server is marked
// public, so each request to 127.0.0.1 crosses into the local network. Browsers that ask such a
// server to opt in with a preflight ("Access-Control-Request-Private-Network: true") get the
// agent's "Access-Control-Allow-Private-Network: true"; browsers that ask the user instead
// (a local-network permission) reach the agent once the user allows it, and not before.
TEST(AgentBrowser, APublicSitesPageReachesTheAgentOnlyAsTheBrowserAllowsLocalAccess) {
  if (!HaveChromium()) GTEST_SKIP() << "no chromium";
  AgentInstall agent;
  Ports ports = agent.PickPorts();
  agent.WriteConfig(ports);
  agent.Start();
  ASSERT_TRUE(AgentInstall::WaitListening(ports.http));
  const std::string page = R"(<!doctype html><html><head><meta charset="utf-8"></head><body>
<pre id="out">pending</pre>
<script>
const agent = 'http://127.0.0.1:)" +
                           std::to_string(ports.http) + R"(';
async function ask(label, init) {
  try {
    const r = await fetch(agent + '/netonex', init);
    const j = await r.json();
    return label + '=' + j.version;
  } catch (e) {
    return label + '=failed';
  }
}
(async () => {
  const body = JSON.stringify({action: 'version'});
  const lines = [
    await ask('simple', {method: 'POST', body}),
    await ask('preflighted', {method: 'POST', body, headers: {'Content-Type': 'application/json'}}),
  ];
  document.getElementById('out').textContent = 'done\n' + lines.join('\n');
})();
</script></body></html>)";
  PageServer server(page);
  ASSERT_TRUE(server.ok());
  const std::string publicSite =
      "--ip-address-space-overrides=127.0.0.1:" + std::to_string(server.port()) + "=public";
  struct Case {
    const char* name;
    std::string switches;
    // Expected alike for the simple and the preflighted request.
    bool reached;
  };
  const Case cases[] = {
      {"local-network permission not given (nobody answers the prompt)", publicSite, false},
      {"local-network permission given (as when the user allows it)",
       publicSite + " --enable-features=LocalNetworkAccessChecks:LocalNetworkAccessChecksWarn/true",
       true},
      {"private-network preflights",
       publicSite + " --disable-features=LocalNetworkAccessChecks"
                    " --enable-features=PrivateNetworkAccessSendPreflights,"
                    "PrivateNetworkAccessRespectPreflightResults",
       true},
  };
  for (const Case& c : cases) {
    const std::string dom = LoadInChromiumWith(server.url(), agent.machine().scratch(), c.switches);
    ASSERT_NE(dom.find("done"), std::string::npos) << c.name << "\n" << dom;
    for (const char* label : {"simple", "preflighted"}) {
      const std::string reached = std::string(label) + "=1.0.18.1";
      // Compares two truths, so the first case also fails if the version does appear; a blocked
      // fetch leaves "simple=failed".
      EXPECT_EQ(dom.find(reached) != std::string::npos, c.reached) << c.name << "\n" << dom;
    }
  }
  EXPECT_EQ(agent.Stop(), 0);
}

}  // namespace
