#pragma once
// Records of the suite's configuration files. Those that cross the module interface (the check
// results, the Internet Explorer settings, the trusted sites, the driver information) are the
// interface's own and come with it.
#include <QString>
#include <QVector>

#include "module_records.h"

// serverInfo.ini: where the update server lives and the paths of its queries.
struct t_server_info {
  QString address;
  QString port;
  QString getMsgList;
  QString getMsg;
  QString getDelayUrl;
  QString getVersionInfo;
  QString downloadVersion;
  QString reportUrl;
};

// Section CLIENT_SECTION of clientCfg.ini.
struct t_client_cfg {
  QString logLevel;
  QString autoStart;
  QString ukeyStart;
  QString sparkName;
  QString sparkUrl;
  QString company;
  QString companyUrl;
  QString softName;
  QString lastCheckTime;
  QString projectId;
  QString appName;
};

// One notice of msgList.xml.
struct t_msg_info {
  QString id;
  QString type;
  QString title;
  QString validStartDate;
  QString validEndDate;
  QString url;
  QString extension;
  QString content;
  QString reserved;
  QString readTime;
};

// One downloadable package of a version answer: the full installer or the update package.
struct t_pack_info {
  QString downloadUrl;
  QString releaseTime;
  QString describe;
  QString packMd5;  // hexadecimal MD5 of the package file, in either letter case
};

// The update server's answer to the version query.
struct t_version_info_new {
  QString upgradeStrategy;  // "NONE": no new version offered; "FORCED": the update is required
  QString version;
  QString projectId;
  QString projectName;
  QString versionType;
  t_pack_info installPackInfo;
  t_pack_info upgradePackInfo;
};

// The update server's answer to the installer query.
struct t_download_info {
  QString url;
  QString token;
  QString expire;
  QString filename;
  QString md5;
};

// A "replace" entry of an update package's manifest: currentPath lies below the package's update
// folder, dstPath below the program folder.
struct t_update_replace_info {
  QString name;
  QString currentPath;
  QString dstPath;
};

// An "add" entry of an update package's manifest.
struct t_update_add_info {
  QString name;
  QString currentPath;
  QString dstPath;
};

// A "delete" entry of an update package's manifest.
struct t_update_delete_info {
  QString name;
  QString dstPath;
  bool isFloder = false;
};
