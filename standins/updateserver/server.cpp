#include "server.h"

#include <httplib.h>
#include <json/json.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/profile.h"
#include "platform/text.h"
#include "releases.h"
#include "script.h"

namespace fs = std::filesystem;

namespace updateserver {

namespace {

const char kJson[] = "application/json;charset=UTF-8";
const char kBinary[] = "application/octet-stream";

// What a route answers, before a script rule changes it.
struct Answer {
  int status = 200;
  bool isJson = false;
  Json::Value json;
  std::string body;
  std::string contentType = kBinary;
};

Answer jsonAnswer(Json::Value v, int status = 200) {
  Answer a;
  a.status = status;
  a.isJson = true;
  a.json = std::move(v);
  a.contentType = kJson;
  return a;
}

Answer codeAnswer(int code, const std::string& message, int status = 200) {
  Json::Value v(Json::objectValue);
  v["code"] = code;
  v["message"] = message;
  return jsonAnswer(v, status);
}

std::string compact(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  b["emitUTF8"] = true;
  return Json::writeString(b, v);
}

// Compact JSON whose objects list the members of the suite's answers in the order the clients'
// records name them (the answers' own order); members beyond those follow in name order.
std::string ordered(const Json::Value& v) {
  static const char* const kOrder[] = {"code",
                                       "message",
                                       "data",
                                       "upgradeStrategy",
                                       "version",
                                       "projectId",
                                       "projectName",
                                       "versionType",
                                       "installPackInfo",
                                       "upgradePackInfo",
                                       "downloadUrl",
                                       "releaseTime",
                                       "describe",
                                       "packMd5",
                                       "url",
                                       "token",
                                       "expire",
                                       "filename",
                                       "md5"};
  if (v.isArray()) {
    std::string out = "[";
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) out += (i ? "," : "") + ordered(v[i]);
    return out + "]";
  }
  if (!v.isObject()) return compact(v);
  std::vector<std::string> names;
  for (const char* name : kOrder)
    if (v.isMember(name)) names.push_back(name);
  for (const std::string& name : v.getMemberNames())
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  std::string out = "{";
  for (size_t i = 0; i < names.size(); ++i)
    out += (i ? "," : "") + compact(Json::Value(names[i])) + ":" + ordered(v[names[i]]);
  return out + "}";
}

bool parseJson(const std::string& text, Json::Value& out) {
  Json::CharReaderBuilder b;
  b["failIfExtra"] = true;
  std::string errs;
  std::istringstream in(text);
  return Json::parseFromStream(b, in, &out, &errs);
}

bool readAll(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

std::string randomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
  return platform::hexEncode(raw);
}

std::string timeText(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

Json::Value packInfo(const std::string& url, const Release* r, const std::string& md5) {
  Json::Value p(Json::objectValue);
  p["downloadUrl"] = url;
  p["releaseTime"] = r ? r->releaseTime : "";
  p["describe"] = r ? r->describe : "";
  p["packMd5"] = md5;
  return p;
}

std::unique_ptr<httplib::Server> makeServer(const Options& o) {
  if (o.tlsChainPath.empty()) return std::make_unique<httplib::Server>();
  return std::make_unique<httplib::SSLServer>([o](SSL_CTX& ctx) {
    return SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) == 1 &&
           SSL_CTX_use_certificate_chain_file(&ctx, o.tlsChainPath.c_str()) == 1 &&
           SSL_CTX_use_PrivateKey_file(&ctx, o.tlsKeyPath.c_str(), SSL_FILETYPE_PEM) == 1 &&
           SSL_CTX_check_private_key(&ctx) == 1;
  });
}

}  // namespace

void applyServerInfo(const std::string& iniPath, Options& o) {
  const auto get = [&](const char* section, const char* key, std::string& field) {
    field = platform::profile::getString(iniPath, section, key, field);
  };
  get("API", "GETVERSIONINFO", o.versionPath);
  get("API", "REPORTURL", o.reportPath);
  get("API", "GETMSGLIST", o.msgListPath);
  get("API", "GETMSG", o.msgPath);
  get("API", "GETDELAYURL", o.delayUrlPath);
  get("SERVER", "AUTHORIZATION", o.authorization);
}

struct Server::Impl {
  explicit Impl(Options o) : options(std::move(o)), server(makeServer(options)) {}

  Options options;
  std::unique_ptr<httplib::Server> server;
  httplib::Server& http = *server;
  int port = -1;
  std::vector<Release> releases;
  Script script;

  std::mutex logMutex;
  std::ofstream log;
  long sequence = 0;

  std::mutex tokenMutex;
  std::map<std::string, std::string> tokens;  // token -> "<version>/<file name>"

  std::mutex stopMutex;
  std::condition_variable stopCv;
  bool stopping = false;

  bool tls() const { return !options.tlsChainPath.empty(); }
  std::string baseUrl() const {
    return (tls() ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port);
  }

  // Waits as long as asked or until the server stops; false when it stops.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(stopMutex);
    return !stopCv.wait_for(lock, d, [this] { return stopping; });
  }
  void waitForStop() {
    std::unique_lock<std::mutex> lock(stopMutex);
    stopCv.wait(lock, [this] { return stopping; });
  }

  void record(const httplib::Request& req) {
    if (!log.is_open()) return;
    Json::Value line(Json::objectValue);
    const size_t q = req.target.find('?');
    line["method"] = req.method;
    line["path"] = req.path;
    line["query"] = q == std::string::npos ? "" : req.target.substr(q + 1);
    Json::Value headers(Json::objectValue);
    for (const auto& h : req.headers) {
      // The library adds the peer's and its own address as headers; they were not sent.
      if (h.first == "REMOTE_ADDR" || h.first == "REMOTE_PORT" || h.first == "LOCAL_ADDR" ||
          h.first == "LOCAL_PORT")
        continue;
      headers[h.first] =
          headers.isMember(h.first) ? headers[h.first].asString() + ", " + h.second : h.second;
    }
    line["headers"] = headers;
    line["body"] = req.body;
    std::lock_guard<std::mutex> lock(logMutex);
    line["seq"] = static_cast<Json::Int64>(++sequence);
    log << compact(line) << '\n';
    log.flush();
  }

  bool authorized(const httplib::Request& req) const {
    return req.has_header("Authorization") &&
           req.get_header_value("Authorization") == options.authorization;
  }

  Answer versionAnswer(const httplib::Request& req) {
    Json::Value q;
    if (!parseJson(req.body, q) || !q.isObject() || !q["projectId"].isString() ||
        !q["version"].isString())
      return codeAnswer(400, "bad request", 400);
    const std::string project = q["projectId"].asString();
    const Release* newest = newestRelease(releases, project);
    if (!newest) return codeAnswer(1, "unknown project");
    const bool newer = compareVersions(newest->version, q["version"].asString()) > 0;
    Json::Value data(Json::objectValue);
    data["upgradeStrategy"] = newer ? newest->upgradeStrategy : "NONE";
    data["version"] = newer ? newest->version : "";
    data["projectId"] = project;
    data["projectName"] = newest->projectName;
    data["versionType"] = newer ? newest->versionType : "";
    const std::string base = baseUrl() + "/download/" + newest->version + "/";
    data["installPackInfo"] =
        newer && !newest->installerName.empty()
            ? packInfo(base + newest->installerName, newest, newest->installerMd5)
            : packInfo("", nullptr, "");
    data["upgradePackInfo"] = newer && !newest->packageName.empty()
                                  ? packInfo(base + newest->packageName, newest, newest->packageMd5)
                                  : packInfo("", nullptr, "");
    Json::Value v(Json::objectValue);
    v["code"] = 0;
    v["message"] = "success";
    v["data"] = data;
    return jsonAnswer(v);
  }

  Answer installerAnswer(const httplib::Request& req) {
    if (!req.has_param("version")) return codeAnswer(400, "bad request", 400);
    const Release* best = nullptr;
    for (const Release& r : releases)
      if (!r.installerName.empty() && (!best || compareVersions(r.version, best->version) > 0))
        best = &r;
    Json::Value v(Json::objectValue);
    if (!best || compareVersions(best->version, req.get_param_value("version")) <= 0)
      return jsonAnswer(v);
    const std::string token = randomHex(16);
    {
      std::lock_guard<std::mutex> lock(tokenMutex);
      tokens[token] = best->version + "/" + best->installerName;
    }
    v["url"] = baseUrl() + "/installer/" + best->version + "/" + best->installerName;
    v["token"] = token;
    v["expire"] = timeText(std::time(nullptr) + 3600);
    v["filename"] = best->installerName;
    v["md5"] = best->installerMd5;
    return jsonAnswer(v);
  }

  // "<prefix><version>/<file>" of a release: its update package or its install program.
  const std::string* releaseFile(const std::string& rest, std::string* versionAndName) {
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return nullptr;
    const std::string version = rest.substr(0, slash), name = rest.substr(slash + 1);
    for (const Release& r : releases) {
      if (r.version != version) continue;
      if (versionAndName) *versionAndName = version + "/" + name;
      if (!r.packageName.empty() && name == r.packageName) return &r.packageBytes;
      if (!r.installerName.empty() && name == r.installerName) return &r.installerBytes;
    }
    return nullptr;
  }

  Answer fileAnswer(const std::string* bytes) {
    if (!bytes) return codeAnswer(404, "not found", 404);
    Answer a;
    a.body = *bytes;
    return a;
  }

  Answer notices(const httplib::Request& req) {
    Json::Value v(Json::objectValue);
    v["code"] = 0;
    v["message"] = "success";
    const fs::path dir = options.noticesDir;
    std::error_code ec;
    if (req.path == options.msgListPath) {
      v["data"] = Json::Value(Json::arrayValue);
      std::vector<std::string> ids;
      if (!dir.empty())
        for (const auto& e : fs::directory_iterator(dir, ec))
          if (e.path().extension() == ".json" && e.path().stem() != "delayUrlList")
            ids.push_back(e.path().stem().string());
      std::sort(ids.begin(), ids.end());
      for (const std::string& id : ids) v["data"].append(id);
      return jsonAnswer(v);
    }
    if (req.path == options.msgPath) {
      const std::string id = req.get_param_value("id");
      std::string text;
      Json::Value notice;
      if (dir.empty() || id.empty() || id.find('/') != std::string::npos ||
          id.find("..") != std::string::npos || !readAll(dir / (id + ".json"), text) ||
          !parseJson(text, notice))
        return codeAnswer(1, "notice not found");
      v["data"] = notice;
      return jsonAnswer(v);
    }
    std::string text;
    Json::Value list(Json::arrayValue);
    if (!dir.empty() && readAll(dir / "delayUrlList.json", text)) parseJson(text, list);
    v["data"] = list;
    return jsonAnswer(v);
  }

  Answer route(const httplib::Request& req) {
    const bool get = req.method == "GET" || req.method == "HEAD";
    if (req.path == options.versionPath) {
      if (req.method == "POST") return versionAnswer(req);
      if (get) return authorized(req) ? installerAnswer(req) : codeAnswer(401, "unauthorized", 401);
    }
    if (get && req.path == options.reportPath) {
      if (!authorized(req)) return codeAnswer(401, "unauthorized", 401);
      if (req.get_param_value("machineUUID").empty()) return codeAnswer(1, "machineUUID missing");
      return codeAnswer(0, "success");
    }
    if (get && (req.path == options.msgListPath || req.path == options.msgPath ||
                req.path == options.delayUrlPath)) {
      if (!authorized(req)) return codeAnswer(401, "unauthorized", 401);
      return notices(req);
    }
    // Package downloads carry no header of the client's own.
    if (get && platform::startsWith(req.path, "/download/"))
      return fileAnswer(releaseFile(req.path.substr(10), nullptr));
    // The installer downloader's download: the token of an installer answer and the access value.
    if (get && platform::startsWith(req.path, "/installer/")) {
      if (!authorized(req)) return codeAnswer(401, "unauthorized", 401);
      std::string which;
      const std::string* bytes = releaseFile(req.path.substr(11), &which);
      std::lock_guard<std::mutex> lock(tokenMutex);
      const auto t = tokens.find(req.get_param_value("token"));
      if (t == tokens.end() || t->second != which) return codeAnswer(403, "bad token", 403);
      return fileAnswer(bytes);
    }
    return codeAnswer(404, "not found", 404);
  }

  void send(Answer a, const Rule* rule, httplib::Response& res) {
    if (rule && a.isJson) {
      try {
        patchJson(*rule, a.json);
      } catch (const std::exception&) {
        // A path through a member that is no object: the answer stays as it was.
      }
    }
    if (a.isJson) a.body = ordered(a.json);
    if (rule && rule->status != 0) {
      a.status = rule->status;
      if (!rule->hasBody) a.body.clear();
    }
    if (rule && rule->hasBody) a.body = rule->body;
    res.status = a.status;
    if (rule)
      for (const auto& h : rule->headers) res.set_header(h.first.c_str(), h.second);

    const size_t chunk = rule && rule->slowBytes ? rule->slowBytes : 64 * 1024;
    const auto interval = std::chrono::milliseconds(rule ? rule->slowIntervalMs : 0);
    if (!rule || (rule->slowBytes == 0 && rule->sendLength)) {
      res.set_content(a.body, a.contentType.c_str());
      return;
    }
    auto body = std::make_shared<std::string>(std::move(a.body));
    const auto piece = [this, body, chunk, interval](size_t offset, httplib::DataSink& sink) {
      const size_t n = std::min(chunk, body->size() - offset);
      if (!sink.write(body->data() + offset, n)) return false;
      return offset + n >= body->size() || pause(interval);
    };
    if (rule->sendLength) {
      res.set_content_provider(
          body->size(), a.contentType.c_str(),
          [piece](size_t offset, size_t, httplib::DataSink& sink) { return piece(offset, sink); });
    } else {
      res.set_chunked_content_provider(a.contentType.c_str(),
                                       [piece, body](size_t offset, httplib::DataSink& sink) {
                                         if (offset >= body->size()) {
                                           sink.done();
                                           return true;
                                         }
                                         return piece(offset, sink);
                                       });
    }
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    record(req);
    const std::shared_ptr<const Rule> rule = script.take(req.method, req.path);
    if (rule && rule->hang) {
      waitForStop();
      res.status = 503;
      return;
    }
    send(route(req), rule.get(), res);
  }
};

Server::Server(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() { stop(); }

bool Server::start(std::string* error) {
  Impl& d = *impl_;
  if (!d.http.is_valid()) {
    if (error) *error = "cannot use the HTTPS certificate " + d.options.tlsChainPath;
    return false;
  }
  if (!loadReleases(d.options.releasesDir, d.releases, error)) return false;
  if (!d.options.scriptText.empty() && !d.script.load(d.options.scriptText, error)) return false;
  if (!d.options.logPath.empty()) {
    d.log.open(d.options.logPath, std::ios::app);
    if (!d.log) {
      if (error) *error = "cannot write the request log " + d.options.logPath;
      return false;
    }
  }
  const auto handler = [&d](const httplib::Request& req, httplib::Response& res) {
    d.handle(req, res);
  };
  d.http.Get(".*", handler);
  d.http.Post(".*", handler);
  d.http.Put(".*", handler);
  d.http.Delete(".*", handler);
  d.http.Patch(".*", handler);
  d.http.Options(".*", handler);
  // Loopback only: the server is test equipment of this machine.
  d.port = d.options.port == 0
               ? d.http.bind_to_any_port("127.0.0.1")
               : (d.http.bind_to_port("127.0.0.1", d.options.port) ? d.options.port : -1);
  if (d.port <= 0) {
    if (error) *error = "cannot listen on 127.0.0.1:" + std::to_string(d.options.port);
    return false;
  }
  return true;
}

int Server::port() const { return impl_->port; }

std::string Server::baseUrl() const { return impl_->baseUrl(); }

void Server::run() { impl_->http.listen_after_bind(); }

void Server::stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->stopMutex);
    impl_->stopping = true;
  }
  impl_->stopCv.notify_all();
  impl_->http.stop();
}

}  // namespace updateserver
