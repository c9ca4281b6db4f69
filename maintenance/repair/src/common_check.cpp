/*
 * Carries out command texts against the modules and lists loaded at construction. StartCheck hands
 * the parts to the protocol's walk, which calls back into repairPart for each command and into
 * answer for each text to send. repairPart finds the named entry in the list its word belongs to
 * and passes a pointer to it on to the matching repair. These pointers lead into the member
 * vectors, so a list must not grow or shrink while one is in use.
 */
#include "repair/common_check.h"

#include <QDebug>

#include "xcommon.h"

namespace protocol = maintenance::protocol;

// The result of Init is not kept: the object is built with whatever could be loaded, and a command
// naming an entry of an empty list ends in "_no".
CommonCheck::CommonCheck(QObject* parent) : QObject(parent) { Init(); }

bool CommonCheck::Init() {
  bool all = true;
  // The module pointer is tested as well as the load, since it is used right below. Without the
  // module the driver list is not filled.
  if (m_loader.LoadDll("Estrovel.dll") && m_loader.m_driverModule) {
    qDebug() << "Estrovel.dll Load ------ OK";
    m_driverMod = m_loader.m_driverModule;
    m_driverMod->GetDriverCfgList(m_driverList);
  } else {
    qWarning() << "Estrovel.dll Load ------ false";
    all = false;
  }
  // The system-check module and the lists do not depend on the driver module: a missing one
  // fails only its own items.
  if (m_loader.LoadDll("Dormaine.dll") && m_loader.m_sysCheckModule) {
    qDebug() << "Dormaine.dll Load ------ OK";
    m_sysCheckMod = m_loader.m_sysCheckModule;
  } else {
    qWarning() << "Dormaine.dll Load ------ false";
    all = false;
  }
  const QString config = XCommon::GetAppDirPath() + "config\\";
  if (!XCommon::ParseIESettingXml(config + "iesettings.xml", m_ieSettings)) {
    qWarning() << "iesettings.xml could not be read";
    all = false;
  }
  if (!XCommon::ParseTrustSiteXml(config + "trustsites.xml", m_trustSites)) {
    qWarning() << "trustsites.xml could not be read";
    all = false;
  }
  return all;
}

void CommonCheck::setAnswerSink(AnswerSink sink) { m_sink = std::move(sink); }

// A refused part gives an empty name, just as a command without one does.
QString CommonCheck::GetCmdName(QString part) {
  return QString::fromStdString(protocol::parsePart(part.toStdString()).name);
}

QString CommonCheck::GetCmdIndex(QString part) {
  return QString::fromStdString(protocol::parsePart(part.toStdString()).index);
}

void CommonCheck::SendCheckResult(QString index, bool ok) {
  answer(QString::fromStdString(protocol::itemAnswer(index.toStdString(), ok)));
}

void CommonCheck::answer(const QString& text) {
  qDebug().noquote() << "SendCheckResult:" + text;
  // Calling an empty std::function throws, so the text is only logged while no sink is set.
  if (m_sink) m_sink(text);
}

void CommonCheck::StartCheck(QStringList parts) {
  qDebug().noquote() << "Start Check:" + parts.join(' ');
  // One installer run serves every item of one command text that needs it.
  m_installerRan = false;
  // Reset together with the flag, so that an exit code from an earlier command text is not taken
  // for this one's.
  m_installerExit = -1;
  std::vector<std::string> list;
  list.reserve(size_t(parts.size()));
  // toStdString writes UTF-8, the encoding the protocol expects, and fromStdString reads it back,
  // so names outside ASCII still compare equal.
  for (const QString& p : parts) list.push_back(p.toStdString());
  // The walk calls these functions before it returns and does not store them, so capturing `this`
  // is enough.
  protocol::workThrough(
      list,
      [this](const protocol::Part& part) {
        qDebug().noquote() << "CHeck:strCmd=" + QString::fromStdString(part.name) + " index " +
                                  QString::fromStdString(part.index);
        return repairPart(part);
      },
      [this](const std::string& text) { answer(QString::fromStdString(text)); },
      [](const std::string& refused) {
        qWarning().noquote() << "refused a part that is no command: " +
                                    QString::fromStdString(refused);
      });
}

bool CommonCheck::repairPart(const protocol::Part& part) {
  const QString name = QString::fromStdString(part.name);
  // The entry of a list that a command names; a name that none has is answered "_no".
  const auto named = [&name](auto& list, auto matches, const char* what) {
    // The first match wins when two entries share an id.
    for (auto& entry : list)
      if (matches(entry)) return &entry;
    qWarning().noquote() << QString("no %1 of the list is ").arg(what) + name;
    // decltype does not evaluate list[0], so this is valid for an empty list too; it gives the
    // null pointer the same type as &entry, which the lambda's deduced return type requires.
    return decltype(&list[0])(nullptr);
  };
  CHECK_RESULT result = CHECK_FAILED;
  switch (part.word) {
    case protocol::Word::Driver: {
      t_driver_info* entry = named(
          m_driverList,
          [&](const t_driver_info& d) {
            // Driver ids are compared without regard to case, while the ids of settings and sites
            // below must match exactly.
            return protocol::sameVidPid(d.vidpid.toStdString(), part.name);
          },
          "driver");
      if (!entry) return false;
      result = RepairDriver(entry);
      break;
    }
    case protocol::Word::Ie: {
      t_ie_settings* entry = named(
          m_ieSettings, [&](const t_ie_settings& s) { return s.id == name; }, "browser setting");
      if (!entry) return false;
      result = RepairIeSetting(entry);
      break;
    }
    case protocol::Word::Trust: {
      t_trust_site* entry = named(
          m_trustSites, [&](const t_trust_site& s) { return s.id == name; }, "trusted site");
      if (!entry) return false;
      result = RepairTrustSite(entry);
      break;
    }
    case protocol::Word::Netonex:
      result = RepairNetonex();
      break;
    case protocol::Word::Quenlida:
      result = RepairQuenlida();
      break;
    case protocol::Word::LocalServer:
      result = RepairLocalNewServer();
      break;
    case protocol::Word::RootCert:
      result = RepairHttpsRootCert();
      break;
    // The walk does not pass such a part on; the case completes the switch.
    case protocol::Word::None:
      return false;
  }
  // Every other result is answered "_no".
  return result == CHECK_NORMAL || result == CHECK_REPAIRED;
}
