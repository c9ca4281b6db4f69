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
  EXPECT_NE(dom.find("simple=200:0:1.0.18.1"), std::string::npos) << dom;
  EXPECT_NE(dom.find("preflighted=200:0:1.0.18.1"), std::string::npos) << dom;
  EXPECT_NE(dom.find("error=200:8001:无法识别的请求"), std::string::npos) << dom;
  EXPECT_EQ(agent.Stop(), 0);
}

}  // namespace
