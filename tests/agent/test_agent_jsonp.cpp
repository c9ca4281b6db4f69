// A page of another origin asks the agent through <script> elements, the way pages reach it
// without a cross-origin POST: the method request, Base64 and percent-encoded, in the query of
// one or more GET requests, and the answer handed to the page's callback.
#include <gtest/gtest.h>

#include <string>

#include "agent_install.h"
#include "page_server.h"

namespace {

using namespace agenttest;

TEST(AgentBrowser, PageReadsTheVersionThroughItsCallback) {
  if (!HaveChromium()) GTEST_SKIP() << "no chromium";
  AgentInstall agent;
  Ports ports = agent.PickPorts();
  // A version of its own, so the answer can only come from this agent's configuration.
  agent.WriteConfig(ports, "[VERSION]\r\nVER=4.2.7.1\r\n");
  agent.Start();
  ASSERT_TRUE(AgentInstall::WaitListening(ports.http));

  const std::string page = R"(<!doctype html><html><head><meta charset="utf-8"></head><body>
<pre id="one">pending</pre><pre id="three">pending</pre><pre id="acks">0</pre>
<script>
const agent = 'http://127.0.0.1:)" +
                           std::to_string(ports.http) + R"(/';
const message = encodeURIComponent(btoa(JSON.stringify({method: 'SOF_GetVersion'})));
function show(id, answer) {
  document.getElementById(id).textContent =
      'status=' + answer.Status + ' code=' + answer.ErrorCode + ' version=' + answer.Result.Version;
}
function one(answer) { show('one', answer); }
function three(answer) { show('three', answer); }
function ack(answer) {
  const acks = document.getElementById('acks');
  if (answer.Status === 2) acks.textContent = String(Number(acks.textContent) + 1);
}
function load(sn, sort, total, part, callback) {
  const s = document.createElement('script');
  s.src = agent + '?sort=' + sort + '&total=' + total + '&sn=' + sn + '&part=' + part +
          '&callback=' + callback;
  document.head.appendChild(s);
}
load('page-one', 0, 1, message, 'one');
// The same message in three parts, all on their way at once; the cuts fall anywhere in the text.
const step = Math.ceil(message.length / 3);
load('page-three', 2, 3, message.slice(2 * step), 'three');
load('page-three', 0, 3, message.slice(0, step), 'ack');
load('page-three', 1, 3, message.slice(step, 2 * step), 'ack');
</script></body></html>)";
  PageServer server(page);
  ASSERT_TRUE(server.ok());

  std::string dom = LoadInChromium(server.url(), agent.machine().scratch());
  EXPECT_NE(dom.find("<pre id=\"one\">status=1 code=0 version=4.2.7.1</pre>"), std::string::npos)
      << dom;
  EXPECT_NE(dom.find("<pre id=\"three\">status=1 code=0 version=4.2.7.1</pre>"), std::string::npos)
      << dom;
  EXPECT_NE(dom.find("<pre id=\"acks\">2</pre>"), std::string::npos) << dom;
  EXPECT_EQ(agent.Stop(), 0);
}

}  // namespace
