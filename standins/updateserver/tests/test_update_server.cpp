// The update server: its answers, its releases, its scripting and its request log, checked with an
// HTTP client of another make (cpp-httplib's) and the command-line zip and md5 tools.
#include <httplib.h>
#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/testing/shell.h"
#include "platform/testing/temp_machine.h"
#include "server.h"
#include "tls_files.h"

namespace fs = std::filesystem;
using platform::testing::Quoted;
using platform::testing::Shell;

namespace {

const char kQuery[] = R"({"projectId":"velmora","supportSystem":"PC","version":"1.0.0.1"})";

Json::Value parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errs;
  std::istringstream in(text);
  if (!Json::parseFromStream(b, in, &v, &errs)) ADD_FAILURE() << "not JSON: " << text;
  return v;
}

std::vector<Json::Value> logLines(const std::string& path) {
  std::vector<Json::Value> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(parse(line));
  return out;
}

std::string pathOf(const std::string& url) {
  const size_t host = url.find("://");
  return url.substr(url.find('/', host + 3));
}

class UpdateServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    releases_ = machine_.scratch() + "/releases";
    const std::string r = releases_ + "/1.0.0.2";
    machine_.writeFile(r + "/release.ini",
                       "[RELEASE]\nPROJECT_NAME=Velmora\nUPGRADE_STRATEGY=FORCED\n"
                       "RELEASE_TIME=2019-08-22 15:30:12\nDESCRIBE=fixes\n"
                       "INSTALLER=VelmoraSetup.exe\n");
    machine_.writeFile(r + "/VelmoraSetup.exe", std::string("MZ installer \0\x01\x02", 16));
    machine_.writeFile(r + "/package/updateCfg.xml",
                       "<update><replace><file name=\"Velmora.exe\" currentPath=\"Velmora.exe\" "
                       "dstPath=\"Velmora.exe\"/></replace></update>\n");
    machine_.writeFile(r + "/package/update/Velmora.exe", "#!/bin/sh\necho 1.0.0.2\n");
    fs::permissions(r + "/package/update/Velmora.exe", fs::perms(0755));
    machine_.writeFile(r + "/package/update/config/version.ini",
                       "[VERSIONINFO]\r\nVER=1.0.0.2\r\n");
    // An older release that is never offered.
    machine_.writeFile(releases_ + "/1.0.0.1/release.ini", "[RELEASE]\nINSTALLER=old.exe\n");
    machine_.writeFile(releases_ + "/1.0.0.1/old.exe", "old");
    log_ = machine_.scratch() + "/requests.log";
  }

  void TearDown() override { stopServer(); }

  void startServer(const std::string& script = std::string(), updateserver::Options o = {}) {
    o.releasesDir = releases_;
    o.logPath = log_;
    o.scriptText = script;
    server_ = std::make_unique<updateserver::Server>(o);
    std::string error;
    ASSERT_TRUE(server_->start(&error)) << error;
    runner_ = std::thread([this] { server_->run(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
  }

  void stopServer() {
    if (!server_) return;
    server_->stop();
    runner_.join();
    server_.reset();
  }

  httplib::Result version(const std::string& body = kQuery) {
    return client_->Post("/api/version/query", body, "application/json");
  }

  httplib::Headers auth(const std::string& value = "807192") {
    return {{"Authorization", value}, {"Connection", "keep-alive"}};
  }

  platform::testing::TempMachine machine_;
  std::string releases_;
  std::string log_;
  std::unique_ptr<updateserver::Server> server_;
  std::thread runner_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(UpdateServerTest, VersionQueryOffersOnlyANewerRelease) {
  startServer();
  const struct {
    const char* clientVersion;
    bool offered;
  } cases[] = {{"1.0.0.1", true}, {"0.9", true}, {"1.0.0.2", false}, {"1.0.0.10", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clientVersion);
    auto res = version(std::string(R"({"projectId":"velmora","supportSystem":"PC","version":")") +
                       c.clientVersion + "\"}");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const Json::Value v = parse(res->body);
    EXPECT_TRUE(v["code"].isInt() && v["code"].asInt() == 0);
    EXPECT_EQ(v["message"].asString(), "success");
    const Json::Value& d = v["data"];
    for (const char* member :
         {"upgradeStrategy", "version", "projectId", "projectName", "versionType"})
      EXPECT_TRUE(d[member].isString()) << member;
    for (const char* pack : {"installPackInfo", "upgradePackInfo"})
      for (const char* member : {"downloadUrl", "releaseTime", "describe", "packMd5"})
        EXPECT_TRUE(d[pack][member].isString()) << pack << "." << member;
    EXPECT_EQ(d["upgradeStrategy"].asString(), c.offered ? "FORCED" : "NONE");
    EXPECT_EQ(d["version"].asString(), c.offered ? "1.0.0.2" : "");
    EXPECT_EQ(d["upgradePackInfo"]["downloadUrl"].asString().empty(), !c.offered);
    EXPECT_EQ(d["installPackInfo"]["downloadUrl"].asString().empty(), !c.offered);
  }
  EXPECT_EQ(parse(version(R"({"projectId":"other","version":"1"})")->body)["code"].asInt(), 1);
  EXPECT_EQ(version("{\"projectId\":")->status, 400);
}

// The answer's members come in the order of the clients' records, also after a script's change.
TEST_F(UpdateServerTest, VersionAnswerKeepsTheMemberOrder) {
  startServer(R"({"rules": [{"path": "/api/version/query", "times": 1,
                             "set": {"data.zExtra": "x", "data.installPackInfo.packMd5": "m"}}]})");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const std::string body = version()->body;
    size_t at = 0;
    for (const char* member :
         {"\"code\":0", "\"message\":\"success\"", "\"data\":{\"upgradeStrategy\"", "\"version\"",
          "\"projectId\"", "\"projectName\"", "\"versionType\"",
          "\"installPackInfo\":{\"downloadUrl\"", "\"releaseTime\"", "\"describe\"", "\"packMd5\"",
          "\"upgradePackInfo\":{\"downloadUrl\"", "\"releaseTime\"", "\"describe\"",
          "\"packMd5\""}) {
      const size_t found = body.find(member, at);
      ASSERT_NE(found, std::string::npos) << member << " in order in " << body;
      at = found + 1;
    }
    EXPECT_EQ(body.find("zExtra") != std::string::npos, run == 0) << body;
    EXPECT_EQ(parse(body)["data"]["version"].asString(), "1.0.0.2");
  }
}

TEST_F(UpdateServerTest, DownloadsAreTheReleaseFilesWithTheAnnouncedMd5) {
  startServer();
  const Json::Value d = parse(version()->body)["data"];
  const std::string scratch = machine_.scratch();
  for (const char* pack : {"installPackInfo", "upgradePackInfo"}) {
    SCOPED_TRACE(pack);
    const std::string url = pathOf(d[pack]["downloadUrl"].asString());
    auto head = client_->Head(url.c_str());
    auto get = client_->Get(url.c_str());
    ASSERT_TRUE(head && get);
    ASSERT_EQ(get->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(get->body.size()));
    const std::string file = machine_.writeFile(scratch + "/" + pack + ".bin", get->body);
    EXPECT_EQ(Shell("md5sum " + Quoted(file) + " | cut -d' ' -f1"), d[pack]["packMd5"].asString());
  }
  // The package unpacks as the updater expects it, program files executable.
  const std::string zip = scratch + "/upgradePackInfo.bin";
  EXPECT_EQ(Shell("unzip -Z1 " + Quoted(zip) + " | sort | paste -sd' '"),
            "updatePack_1.0.0.2/ updatePack_1.0.0.2/update/ updatePack_1.0.0.2/update/Velmora.exe "
            "updatePack_1.0.0.2/update/config/ updatePack_1.0.0.2/update/config/version.ini "
            "updatePack_1.0.0.2/updateCfg.xml");
  Shell("unzip -q " + Quoted(zip) + " -d " + Quoted(scratch + "/unpacked"));
  const std::string exe = scratch + "/unpacked/updatePack_1.0.0.2/update/Velmora.exe";
  EXPECT_EQ(platform::testing::TempMachine::readFile(exe), "#!/bin/sh\necho 1.0.0.2\n");
  EXPECT_NE(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(client_->Get("/download/1.0.0.2/missing.zip")->status, 404);
}

TEST_F(UpdateServerTest, InstallerQueryAndDownloadNeedTheAccessValueAndToken) {
  startServer();
  const std::string query =
      "/api/version/query?version=1.0.0.1&fileName=Assistant&fileGroup=Velmora";
  EXPECT_EQ(client_->Get(query.c_str())->status, 401);
  EXPECT_EQ(client_->Get(query.c_str(), auth("807193"))->status, 401);
  auto res = client_->Get(query.c_str(), auth());
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const Json::Value v = parse(res->body);
  for (const char* member : {"url", "token", "expire", "filename", "md5"})
    EXPECT_TRUE(v[member].isString() && !v[member].asString().empty()) << member;
  EXPECT_EQ(v["filename"].asString(), "VelmoraSetup.exe");

  const std::string url = pathOf(v["url"].asString());
  const std::string withToken = url + "?token=" + v["token"].asString();
  auto file = client_->Get(withToken.c_str(), auth());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->body, std::string("MZ installer \0\x01\x02", 16));
  EXPECT_EQ(client_->Get((url + "?token=0000").c_str(), auth())->status, 403);
  EXPECT_EQ(client_->Get(withToken.c_str())->status, 401);

  // Up to date: an answer without an address.
  auto current = client_->Get("/api/version/query?version=1.0.0.2", auth());
  EXPECT_FALSE(parse(current->body).isMember("url"));
}

TEST_F(UpdateServerTest, ReportAndNoticePaths) {
  const std::string notices = machine_.scratch() + "/notices";
  machine_.writeFile(notices + "/7.json", R"({"id":"7","title":"维护通知"})");
  machine_.writeFile(notices + "/3.json", R"({"id":"3","title":"x"})");
  updateserver::Options o;
  o.noticesDir = notices;
  startServer("", o);
  const std::string report =
      "/api/install/report?machineUUID=0123456789abcdef0123456789abcdef&group=Velmora"
      "&fileName=Assistant&version=1.0.0.1";
  EXPECT_EQ(client_->Get(report.c_str())->status, 401);
  EXPECT_EQ(parse(client_->Get(report.c_str(), auth())->body)["code"].asInt(), 0);
  EXPECT_EQ(parse(client_->Get("/api/install/report?group=Velmora", auth())->body)["code"].asInt(),
            1);

  const Json::Value list = parse(client_->Get("/api/notice/idList", auth())->body);
  ASSERT_EQ(list["data"].size(), 2u);
  EXPECT_EQ(list["data"][0].asString(), "3");
  EXPECT_EQ(list["data"][1].asString(), "7");
  EXPECT_EQ(
      parse(client_->Get("/api/notice/detail?id=7", auth())->body)["data"]["title"].asString(),
      "维护通知");
  EXPECT_EQ(parse(client_->Get("/api/notice/detail?id=../7", auth())->body)["code"].asInt(), 1);
  EXPECT_TRUE(parse(client_->Get("/api/cert/delayUrlList", auth())->body)["data"].isArray());
}

TEST_F(UpdateServerTest, ScriptReplacesAndChangesAnswers) {
  startServer(R"({"rules": [
    {"method": "POST", "path": "/api/version/query", "times": 1, "status": 500},
    {"method": "POST", "path": "/api/version/query", "times": 1, "status": 404, "body": "gone"},
    {"method": "POST", "path": "/api/version/query", "times": 1, "body": ""},
    {"method": "POST", "path": "/api/version/query", "times": 1, "body": "{\"code\":0,\"mess"},
    {"method": "POST", "path": "/api/version/query", "times": 1,
     "set": {"code": "0", "data.upgradePackInfo.packMd5": 5}, "remove": ["data.projectName"]},
    {"path": "/moved", "status": 302, "location": "/download/1.0.0.2/VelmoraSetup.exe"},
    {"path": "/api/install/*", "headers": {"X-Scripted": "yes"}}
  ]})");
  const struct {
    int status;
    const char* body;
  } replaced[] = {{500, ""}, {404, "gone"}, {200, ""}, {200, "{\"code\":0,\"mess"}};
  for (const auto& r : replaced) {
    auto res = version();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, r.status);
    EXPECT_EQ(res->body, r.body);
  }
  const Json::Value changed = parse(version()->body);
  EXPECT_TRUE(changed["code"].isString());
  EXPECT_TRUE(changed["data"]["upgradePackInfo"]["packMd5"].isInt());
  EXPECT_FALSE(changed["data"].isMember("projectName"));
  EXPECT_TRUE(changed["data"]["version"].isString());
  // The counted rules are used up: the normal answer again.
  EXPECT_EQ(parse(version()->body)["data"]["version"].asString(), "1.0.0.2");

  auto moved = client_->Get("/moved");
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->get_header_value("Location"), "/download/1.0.0.2/VelmoraSetup.exe");
  EXPECT_EQ(
      client_->Get("/api/install/report?machineUUID=x", auth())->get_header_value("X-Scripted"),
      "yes");
}

TEST_F(UpdateServerTest, ReplyThatNeverComesEndsWithTheServer) {
  startServer(R"({"rules": [{"path": "/api/version/query", "hang": true}]})");
  client_->set_read_timeout(std::chrono::milliseconds(300));
  auto res = version();
  EXPECT_FALSE(res);
  EXPECT_EQ(res.error(), httplib::Error::Read);
  // The request was seen and logged although it got no answer.
  ASSERT_EQ(logLines(log_).size(), 1u);
  stopServer();  // returns: the waiting request ends with the server
}

TEST_F(UpdateServerTest, SlowDownloadComesInPiecesWithOrWithoutLength) {
  startServer(R"({"rules": [
    {"path": "/download/1.0.0.2/updatePack_1.0.0.2.zip", "times": 2,
     "slow": {"bytes": 100, "intervalMs": 5}},
    {"path": "/download/1.0.0.2/updatePack_1.0.0.2.zip", "length": false}
  ]})");
  const char* path = "/download/1.0.0.2/updatePack_1.0.0.2.zip";
  auto head = client_->Head(path);
  const size_t size = std::stoul(head->get_header_value("Content-Length"));
  ASSERT_GT(size, 300u);
  size_t pieces = 0;
  std::string body;
  auto slow = client_->Get(path, [&](const char* data, size_t n) {
    ++pieces;
    body.append(data, n);
    return true;
  });
  ASSERT_TRUE(slow);
  EXPECT_EQ(body.size(), size);
  EXPECT_GT(pieces, 1u);
  auto unsized = client_->Get(path);
  ASSERT_TRUE(unsized);
  EXPECT_FALSE(unsized->has_header("Content-Length"));
  EXPECT_EQ(unsized->get_header_value("Transfer-Encoding"), "chunked");
  EXPECT_EQ(unsized->body, body);
}

TEST_F(UpdateServerTest, RequestLogKeepsWhatWasSent) {
  startServer();
  version();
  client_->set_url_encode(false);
  client_->Get("/api/install/report?machineUUID=ab%20c&group=Velmora&version=1.0+rc/1&x", auth());
  const auto lines = logLines(log_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["method"].asString(), "POST");
  EXPECT_EQ(lines[0]["path"].asString(), "/api/version/query");
  EXPECT_EQ(lines[0]["body"].asString(), kQuery);
  EXPECT_EQ(lines[0]["headers"]["Content-Type"].asString(), "application/json");
  EXPECT_FALSE(lines[0]["headers"].isMember("Authorization"));
  EXPECT_EQ(lines[1]["method"].asString(), "GET");
  EXPECT_EQ(lines[1]["query"].asString(), "machineUUID=ab%20c&group=Velmora&version=1.0+rc/1&x");
  EXPECT_EQ(lines[1]["headers"]["Authorization"].asString(), "807192");
  EXPECT_EQ(lines[1]["headers"]["Connection"].asString(), "keep-alive");
  EXPECT_FALSE(lines[1]["headers"].isMember("REMOTE_ADDR"));
  EXPECT_LT(lines[0]["seq"].asInt(), lines[1]["seq"].asInt());
}

TEST_F(UpdateServerTest, ListensOnTheLoopbackAddressOnly) {
  startServer();
  EXPECT_TRUE(client_->Get("/x"));
  httplib::Client other("127.0.0.2", server_->port());
  other.set_connection_timeout(std::chrono::seconds(2));
  auto res = other.Get("/x");
  EXPECT_FALSE(res);
  EXPECT_EQ(res.error(), httplib::Error::Connection);
}

TEST_F(UpdateServerTest, BrokenReleaseFolderIsReported) {
  machine_.writeFile(releases_ + "/1.0.0.3/release.ini", "[RELEASE]\nINSTALLER=absent.exe\n");
  updateserver::Options o;
  o.releasesDir = releases_;
  updateserver::Server server(o);
  std::string error;
  EXPECT_FALSE(server.start(&error));
  EXPECT_NE(error.find("absent.exe"), std::string::npos) << error;
}

// HTTPS: the chain of a folder, made once and kept; a client that trusts the root is served, and
// the answers name HTTPS addresses; one that does not, or that speaks plain HTTP, is not.
TEST_F(UpdateServerTest, HttpsWithTheChainOfItsFolder) {
  const std::string dir = machine_.scratch() + "/tls";
  updateserver::TlsFiles tls;
  std::string error;
  ASSERT_TRUE(updateserver::ensureTlsFiles(dir, &tls, &error)) << error;
  EXPECT_EQ(fs::status(tls.keyPath).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string root = Shell("cat " + Quoted(tls.rootPath));
  ASSERT_TRUE(updateserver::ensureTlsFiles(dir, &tls, &error)) << error;
  EXPECT_EQ(Shell("cat " + Quoted(tls.rootPath)), root) << "a complete folder is kept";
  EXPECT_NE(Shell("cat " + Quoted(tls.storeScriptPath)).find("SystemCertificates\\ROOT"),
            std::string::npos);

  updateserver::Options o;
  o.tlsChainPath = tls.chainPath;
  o.tlsKeyPath = tls.keyPath;
  startServer(std::string(), o);
  EXPECT_EQ(server_->baseUrl(), "https://127.0.0.1:" + std::to_string(server_->port()));

  httplib::SSLClient trusting("127.0.0.1", server_->port());
  trusting.set_ca_cert_path(tls.rootPath.c_str());
  trusting.enable_server_certificate_verification(true);
  auto res = trusting.Post("/api/version/query", kQuery, "application/json");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(parse(res->body)["data"]["upgradePackInfo"]["downloadUrl"].asString().rfind(
                server_->baseUrl() + "/download/", 0),
            0u);

  httplib::SSLClient stranger("127.0.0.1", server_->port());
  stranger.enable_server_certificate_verification(true);
  auto refused = stranger.Get("/x");
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.error(), httplib::Error::SSLServerVerification);
  EXPECT_FALSE(client_->Get("/x")) << "plain HTTP on the HTTPS port";
  ASSERT_EQ(logLines(log_).size(), 1u) << "only the trusting client's request arrived";

  // A folder that lost its key gets a new chain; a chain that is no certificate is reported.
  stopServer();
  fs::remove(tls.keyPath);
  ASSERT_TRUE(updateserver::ensureTlsFiles(dir, &tls, &error)) << error;
  EXPECT_NE(Shell("cat " + Quoted(tls.rootPath)), root);
  machine_.writeFile(tls.chainPath, "no certificate");
  updateserver::Server broken(o);
  EXPECT_FALSE(broken.start(&error));
  EXPECT_NE(error.find("HTTPS"), std::string::npos) << error;
}

// The program itself: its first line is its address, and it serves the paths of a serverInfo.ini.
TEST_F(UpdateServerTest, ProgramPrintsItsAddressAndServesConfiguredPaths) {
  const std::string ini = machine_.writeFile(
      machine_.scratch() + "/serverInfo.ini",
      "[SERVER]\r\nAUTHORIZATION=424242\r\n[API]\r\nGETVERSIONINFO=/v2/version\r\n");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const std::string program = VELMORA_STANDINS_DIR "/update-server";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(program.c_str(), program.c_str(), "--releases", releases_.c_str(), "--server-info",
          ini.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  ASSERT_EQ(line.rfind("http://127.0.0.1:", 0), 0u) << line;
  httplib::Client client(line);
  auto res = client.Post("/v2/version", kQuery, "application/json");
  auto installer = client.Get("/v2/version?version=1", auth("424242"));
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  ASSERT_TRUE(res && installer);
  EXPECT_EQ(parse(res->body)["data"]["version"].asString(), "1.0.0.2");
  EXPECT_EQ(installer->status, 200);

  // Its pack command makes the same kind of archive from any folder.
  const std::string zip = machine_.scratch() + "/p.zip";
  Shell(program + " pack " + Quoted(releases_ + "/1.0.0.2/package") + " " + Quoted(zip) +
        " updatePack_9/");
  EXPECT_EQ(Shell("unzip -Z1 " + Quoted(zip) + " | grep -c '^updatePack_9/'"), "6");
  EXPECT_EQ(Shell("unzip -Z1 " + Quoted(zip) + " | head -n1"), "updatePack_9/");
}

}  // namespace
