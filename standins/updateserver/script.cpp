#include "script.h"

#include <sstream>

namespace updateserver {

namespace {

std::vector<std::string> dotted(const std::string& path) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(path);
  while (std::getline(in, cur, '.')) out.push_back(cur);
  return out;
}

bool pathMatches(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '*')
    return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return pattern == path;
}

bool fail(std::string* error, const std::string& what) {
  if (error) *error = what;
  return false;
}

}  // namespace

bool Script::load(const std::string& jsonText, std::string* error) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errs;
  std::istringstream in(jsonText);
  if (!Json::parseFromStream(builder, in, &root, &errs)) return fail(error, "script: " + errs);
  if (!root.isObject() || !root["rules"].isArray())
    return fail(error, "script: no \"rules\" array");
  std::vector<Entry> rules;
  for (const Json::Value& r : root["rules"]) {
    if (!r.isObject() || !r["path"].isString()) return fail(error, "script: a rule needs a path");
    auto rule = std::make_shared<Rule>();
    rule->method = r.get("method", "").asString();
    rule->path = r["path"].asString();
    rule->times = r.get("times", -1).asInt();
    rule->status = r.get("status", 0).asInt();
    if (r.isMember("body")) {
      rule->hasBody = true;
      rule->body = r["body"].asString();
    }
    if (r.isMember("location")) rule->headers.emplace_back("Location", r["location"].asString());
    for (const std::string& name : r["headers"].getMemberNames())
      rule->headers.emplace_back(name, r["headers"][name].asString());
    for (const std::string& name : r["set"].getMemberNames())
      rule->set.emplace_back(name, r["set"][name]);
    for (const Json::Value& name : r["remove"]) rule->remove.push_back(name.asString());
    rule->hang = r.get("hang", false).asBool();
    if (r.isMember("slow")) {
      rule->slowBytes = r["slow"].get("bytes", 1024).asUInt();
      rule->slowIntervalMs = r["slow"].get("intervalMs", 50).asInt();
      if (rule->slowBytes == 0) return fail(error, "script: slow needs bytes > 0");
    }
    rule->sendLength = r.get("length", true).asBool();
    rule->offer = r.get("offer", "").asString();
    rule->offerVersion = r.get("version", "").asString();
    rules.push_back({rule, rule->times});
  }
  std::lock_guard<std::mutex> lock(mutex_);
  rules_ = std::move(rules);
  return true;
}

std::shared_ptr<const Rule> Script::take(const std::string& method, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Entry& e : rules_) {
    if (e.left == 0) continue;
    if (!e.rule->method.empty() && e.rule->method != method) continue;
    if (!pathMatches(e.rule->path, path)) continue;
    if (e.left > 0) --e.left;
    return e.rule;
  }
  return nullptr;
}

void patchJson(const Rule& rule, Json::Value& answer) {
  for (const auto& s : rule.set) {
    Json::Value* at = &answer;
    for (const std::string& part : dotted(s.first)) at = &(*at)[part];
    *at = s.second;
  }
  for (const std::string& r : rule.remove) {
    const std::vector<std::string> parts = dotted(r);
    Json::Value* at = &answer;
    for (size_t i = 0; at && i + 1 < parts.size(); ++i)
      at = at->isObject() && at->isMember(parts[i]) ? &(*at)[parts[i]] : nullptr;
    if (at && at->isObject() && !parts.empty()) at->removeMember(parts.back());
  }
}

}  // namespace updateserver
