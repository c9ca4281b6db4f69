// The XML lists of the suite: every element with the list's tag is one record, and each of its
// child elements sets the record field named by its "name" attribute to its "value" attribute.
#include <QDebug>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <functional>

#include "xcommon.h"
#include "xcommon_internal.h"

namespace {

// The result tells whether the name was known; readList does not use it.
template <typename Record>
using FieldSetter = std::function<bool(Record&, const QString& name, const QString& value)>;

// Empties the list first, so that every failure leaves it empty.
template <typename Record>
bool readList(const QString& path, const QString& listElement, QVector<Record>& list,
              const FieldSetter<Record>& setField) {
  list.clear();
  QDomDocument doc;
  if (!XCommon::OpenXmlFile(path, doc)) return false;
  // Matches at any depth and in document order, so the list need not sit directly under the root.
  // A file without the tag gives an empty list and still true.
  const QDomNodeList nodes = doc.elementsByTagName(listElement);
  for (int i = 0; i < nodes.count(); ++i) {
    Record record;
    for (QDomNode child = nodes.at(i).firstChild(); !child.isNull(); child = child.nextSibling()) {
      const QDomElement field = child.toElement();
      // Comments and text between the elements are nodes too; they convert to a null element and
      // are passed over.
      if (field.isNull()) continue;
      // Unknown names are ignored, so a file may carry fields this code does not know. A missing
      // "value" sets the field to an empty string, and when a name occurs twice the later one
      // wins.
      setField(record, field.attribute("name"), field.attribute("value"));
    }
    // Appended even when no field was set; nothing here checks that a record is complete.
    list.append(record);
  }
  return true;
}

// Field names are matched exactly; a name that is not in the table sets nothing.
template <typename Record>
bool assign(Record& record, const QString& name, const QString& value,
            std::initializer_list<std::pair<const char*, QString Record::*>> fields) {
  // Each table pairs a name in the file with a pointer to a member of the record, so a new text
  // field needs only one more entry in its table.
  for (const auto& f : fields) {
    if (name == QLatin1String(f.first)) {
      record.*(f.second) = value;
      return true;
    }
  }
  return false;
}

bool setIeField(t_ie_settings& r, const QString& name, const QString& value) {
  return assign(r, name, value,
                {{"id", &t_ie_settings::id},
                 {"key", &t_ie_settings::key},
                 {"subkey", &t_ie_settings::subkey},
                 {"method", &t_ie_settings::method},
                 {"item", &t_ie_settings::item},
                 {"type", &t_ie_settings::type},
                 {"itemValue", &t_ie_settings::itemValue},
                 {"desc", &t_ie_settings::desc}});
}

// The names must be spelled as the file spells them, "protocal" included.
bool setSiteField(t_trust_site& r, const QString& name, const QString& value) {
  return assign(r, name, value,
                {{"id", &t_trust_site::id},
                 {"desc", &t_trust_site::desc},
                 {"url", &t_trust_site::url},
                 {"type", &t_trust_site::type},
                 {"protocal", &t_trust_site::protocal}});
}

bool setDriverField(t_driver_info& r, const QString& name, const QString& value) {
  // "&" would need escaping in XML, so the file writes "@" in its place.
  if (name == QLatin1String("vidpid")) {
    // Handled apart from the table because the value changes: "a@b" is stored as "a&b". Every "@"
    // is replaced, so the field cannot hold a literal one. The copy is needed since replace works
    // in place and value is const.
    r.vidpid = QString(value).replace('@', '&');
    return true;
  }
  return assign(r, name, value,
                {{"desc", &t_driver_info::desc},
                 {"setupExe", &t_driver_info::setupExe},
                 {"uninstallKey", &t_driver_info::uninstallKey},
                 {"processName", &t_driver_info::processName},
                 {"cspName", &t_driver_info::cspName},
                 {"InstallPath", &t_driver_info::InstallPath},
                 {"version", &t_driver_info::version},
                 {"quiteCmd", &t_driver_info::quiteCmd},
                 {"skfpathx86", &t_driver_info::skfpathx86},
                 {"skfpathx64", &t_driver_info::skfpathx64}});
}

// Dates and times are kept as the text in the file; nothing is converted or checked here.
bool setMsgField(t_msg_info& r, const QString& name, const QString& value) {
  return assign(r, name, value,
                {{"id", &t_msg_info::id},
                 {"type", &t_msg_info::type},
                 {"title", &t_msg_info::title},
                 {"validStartDate", &t_msg_info::validStartDate},
                 {"validEndDate", &t_msg_info::validEndDate},
                 {"url", &t_msg_info::url},
                 {"extension", &t_msg_info::extension},
                 {"content", &t_msg_info::content},
                 {"readTime", &t_msg_info::readTime}});
}

}  // namespace

// Shared by the list readers below and by ParseUpdatePackCfgXml. The document is touched only by
// setContent, so a failure before that leaves it as it was.
bool XCommon::OpenXmlFile(const QString path, QDomDocument& doc) {
  return xcommon_detail::guard(false, [&]() -> bool {
    if (path.isEmpty()) return false;
    QFile file(xcommon_detail::toNativePath(path));
    if (!file.open(QIODevice::ReadOnly)) {
      qWarning().noquote() << path + " open faild";
      return false;
    }
    // Tested before the read, so that an oversized file is not loaded into memory first.
    if (!xcommon_detail::withinOutsideSize(file.size())) {
      qWarning().noquote() << path + " is too large";
      return false;
    }
    // Read one byte past the bound: a file that grows meanwhile is refused all the same.
    const QByteArray content = file.read(xcommon_detail::kOutsideMaxBytes + 1);
    // Works on the raw bytes, before setContent builds the tree.
    if (!xcommon_detail::xmlWithinLimits(content)) return false;
    // Namespace processing is off: a prefix stays part of the name, so an element written x:site
    // does not match the tag "site".
    if (!doc.setContent(content, false)) return false;
    return !doc.isNull();
  });
}

bool XCommon::ParseIESettingXml(const QString& path, QVector<t_ie_settings>& list) {
  qDebug() << "ParseIESettingXml start";
  // A false from readList comes before any record is appended, with the list already empty. The
  // clearing here matters for a read cut short after some records went in.
  const auto failed = [&] {
    qWarning() << "";
    list.clear();
    return false;
  };
  return xcommon_detail::guard(
      failed, [&]() -> bool { return readList<t_ie_settings>(path, "option", list, setIeField); });
}

bool XCommon::ParseTrustSiteXml(const QString& path, QVector<t_trust_site>& list) {
  qDebug() << "ParseTrustSiteXml start";
  const auto failed = [&] {
    qWarning() << "ParseTrustSiteXml exception";
    list.clear();
    return false;
  };
  return xcommon_detail::guard(
      failed, [&]() -> bool { return readList<t_trust_site>(path, "site", list, setSiteField); });
}

// Same path as the other lists, with setDriverField turning "vidpid" back into its "&" form.
bool XCommon::ParseDriversXml(const QString& path, QVector<t_driver_info>& list) {
  qDebug() << "start";
  const auto failed = [&] {
    qWarning() << "Exception";
    list.clear();
    return false;
  };
  return xcommon_detail::guard(failed, [&]() -> bool {
    return readList<t_driver_info>(path, "driver", list, setDriverField);
  });
}

// Takes no path: the list has a fixed place below the application folder.
bool XCommon::ReadMsgInfoListXml(QVector<t_msg_info>& list) {
  const auto failed = [&] {
    list.clear();
    return false;
  };
  return xcommon_detail::guard(failed, [&]() -> bool {
    // The folder and "message" are joined without a separator, so GetAppDirPath must end with one.
    // The backslashes are left to OpenXmlFile, which converts the path before opening it.
    return readList<t_msg_info>(GetAppDirPath() + "message\\msgList.xml", "message", list,
                                setMsgField);
  });
}
