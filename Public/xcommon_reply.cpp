// The update server's JSON answers. Each answer is read into a record of its own and handed to the
// caller only when it was read whole, so a broken answer never leaves a half-new record behind.
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <initializer_list>
#include <utility>

#include "xcommon.h"
#include "xcommon_internal.h"

namespace {

// Every named member must be present and a string; the first that is not ends the read.
bool readStrings(const QJsonObject& object,
                 std::initializer_list<std::pair<const char*, QString*>> members) {
  // Members are written as they are found, so a failure leaves the earlier ones already set.
  // Callers therefore pass fields of a local record, not of the caller's.
  for (const auto& m : members) {
    const QJsonValue v = object.value(QLatin1String(m.first));
    // An absent member reads as undefined and fails here, as do null and numbers; an empty string
    // passes.
    if (!v.isString()) return false;
    *m.second = v.toString();
  }
  return true;
}

// The nested object is required, and so are all four of its strings; one missing string fails the
// whole answer.
bool readPack(const QJsonObject& data, const char* name, t_pack_info& pack) {
  const QJsonValue v = data.value(QLatin1String(name));
  if (!v.isObject()) return false;
  return readStrings(v.toObject(), {{"downloadUrl", &pack.downloadUrl},
                                    {"releaseTime", &pack.releaseTime},
                                    {"describe", &pack.describe},
                                    {"packMd5", &pack.packMd5}});
}

bool parseObject(const QByteArray& reply, QJsonDocument& doc) {
  // The limits are checked on the raw bytes, before the parser builds anything from them.
  if (!xcommon_detail::jsonWithinLimits(reply)) return false;
  QJsonParseError error;
  doc = QJsonDocument::fromJson(reply, &error);
  // An array at the root passes too, so callers test isObject themselves.
  return error.error == QJsonParseError::NoError && !doc.isNull();
}

}  // namespace

bool XCommon::ParseServerVersionInfo(QByteArray reply, t_version_info_new& info) {
  return xcommon_detail::guard(false, [&]() -> bool {
    // The answer can be of any size: its size is what the log needs.
    qDebug().noquote() << "**Start ParseServerVersionInfo: " + QString::number(reply.size()) +
                              " bytes";
    const auto failed = [] {
      qWarning() << "parse json find error;";
      return false;
    };
    QJsonDocument doc;
    // From here each step returns on its first failure, and info is not touched until the end.
    if (!parseObject(reply, doc) || !doc.isObject()) return failed();
    const QJsonObject root = doc.object();

    const QJsonValue code = root.value(QLatin1String("code"));
    if (!code.isDouble()) return failed();
    // Compared as a double, so 0.5 is refused; toInt would turn it into its default, 0.
    if (code.toDouble() != 0) {
      qWarning().noquote() << "json--code not is 0," << code.toDouble();
      return false;
    }
    const QJsonValue message = root.value(QLatin1String("message"));
    if (!message.isString()) return failed();
    // The match is exact: "Success" is refused.
    if (message.toString() != QLatin1String("success")) {
      qWarning().noquote() << " json -- message not is success, " + message.toString();
      return false;
    }
    const QJsonValue dataValue = root.value(QLatin1String("data"));
    if (!dataValue.isObject()) return failed();
    const QJsonObject data = dataValue.toObject();

    t_version_info_new read;
    if (!readStrings(data, {{"upgradeStrategy", &read.upgradeStrategy}})) return failed();
    // "NONE" is only logged; the version fields and both packs are still required.
    if (read.upgradeStrategy == QLatin1String("NONE"))
      qDebug() << "strUpgradeStrategy no NONE version!";
    if (!readStrings(data, {{"version", &read.version},
                            {"projectId", &read.projectId},
                            {"projectName", &read.projectName},
                            {"versionType", &read.versionType}}) ||
        !readPack(data, "installPackInfo", read.installPackInfo) ||
        !readPack(data, "upgradePackInfo", read.upgradePackInfo))
      return failed();

    // The only write to info, reached once every member has been read.
    info = read;
    qDebug() << "Get New Version Info;";
    return true;
  });
}

// Looser than ParseServerVersionInfo: true means the reply was valid JSON, not that a url or token
// was in it.
bool XCommon::ParseDownloadInfo(QByteArray reply, t_download_info& info) {
  return xcommon_detail::guard(false, [&]() -> bool {
    // The answer carries an access token: it is not logged.
    QJsonDocument doc;
    if (!parseObject(reply, doc)) return false;
    // Starts from the caller's values, so a member that is absent or not a string keeps its old
    // one: {"token":"a"} changes the token alone.
    t_download_info read = info;
    if (doc.isObject()) {
      const QJsonObject root = doc.object();
      const std::pair<const char*, QString*> members[] = {{"url", &read.url},
                                                          {"token", &read.token},
                                                          {"expire", &read.expire},
                                                          {"filename", &read.filename},
                                                          {"md5", &read.md5}};
      for (const auto& m : members) {
        const QJsonValue v = root.value(QLatin1String(m.first));
        if (v.isString()) *m.second = v.toString();
      }
    }
    info = read;
    return true;
  });
}
