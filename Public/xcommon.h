#pragma once
// XCommon: the static helpers every Qt program of the suite shares. File paths are Windows forms
// ("C:\...", "config\x.ini" below the program folder, or the mixed "dir/\config\x" forms that
// GetAppDirPath() + relative path gives); they are mapped onto the emulated machine here.
// No function lets an exception reach its caller.
#include <QByteArray>
#include <QDomDocument>
#include <QString>
#include <QVector>
#include <cstdint>

#include "platform/registry.h"
#include "xtypes.h"

// An open registry key (or a root). Invalid stands for the null handle.
using XRegKey = platform::reg::Key;

class XCommon {
 public:
  XCommon() = delete;

  // ---- Application paths and INI configuration ----
  static QString GetAppDirPath();
  // The roaming application-data folder and the program's file name without its extension, the
  // same before and after the application object exists.
  static QString GetAppDataPath();
  // Points Qt's standard locations at the emulated machine's known folders as a Qt program finds
  // them on Windows: AppConfigLocation in the local application-data folder, AppDataLocation in
  // the roaming one, the temporary folder, the user's documents, desktop and downloads; the
  // application name is the program's file name without extension. Programs started from here
  // inherit the same folders. Every Qt program of the suite calls it first thing in main; a
  // call after a change of machine root follows the new root.
  static void MapStandardPaths();
  static bool ReadIniValue(QString file, QString section, QString key, QString& value);
  static bool WriteIniValue(QString file, QString section, QString key, QString value);
  static bool ReadServerInfo(t_server_info& info);
  static bool ReadClientCfg(t_client_cfg& cfg);
  static bool WriteLastCheckTime(QString time);
  static bool WriteAppDataClientCfg(QString key, QString value);
  static void ReadLocalVersion(QString& version);
  static bool ReadStubValue(QString& value);
  // The access value of the update server's GET requests ("Authorization", key AUTHORIZATION of
  // section SERVER of serverInfo.ini); "807192" when the key is missing or empty.
  static QString GetUpdateAuthorization();
  // The maker's web site address (key HOMEURL of CLIENT_SECTION of clientCfg.ini), without a
  // trailing slash; "http://www.velmora.cn" when the key is missing or empty.
  static QString GetHomeUrl();

  // ---- XML configuration files ----
  static bool OpenXmlFile(const QString path, QDomDocument& doc);
  static bool ParseIESettingXml(const QString& path, QVector<t_ie_settings>& list);
  static bool ParseTrustSiteXml(const QString& path, QVector<t_trust_site>& list);
  static bool ParseDriversXml(const QString& path, QVector<t_driver_info>& list);
  static bool ReadMsgInfoListXml(QVector<t_msg_info>& list);

  // ---- Processes and files ----
  static bool xOpenProcess(const QString& file, bool silent);
  static bool xOpenProcessEx(QString file, QString params);
  static bool xOpenProcessEx(QString processName, QString file, QString params);
  static bool xOpenProcessExIsHide(QString processName, QString file, bool hide);
  static bool RegisterDll(QString dllPath);
  static bool UnRegisterDll(QString dllPath);
  static void OpenUrl(QString url);
  static bool xFindProcess(const QString& name, QString& pid);
  static bool FindProcessByName(QString name);
  static bool xKillProcess(QString name);
  static bool QStringToChar(QString text, char* buffer);

  // ---- Registry access ----
  static XRegKey GetRootKey(const QString& name);
  static uint32_t GetRegValueType(const QString& name);
  static bool OpenSubKeyRead(const XRegKey& root, const QString& subKey, XRegKey& key);
  static bool OpenSubKeyWrite(const XRegKey& root, const QString& subKey, XRegKey& key);
  static bool QueryRegValue(const XRegKey& key, const wchar_t* name, uint32_t& value);
  static bool QueryRegString(const XRegKey& key, const wchar_t* name, QString& value);
  static bool QueryRegStringValue(const XRegKey& key, const QString& name, QString& value);
  static bool SetRegString(const XRegKey& key, const wchar_t* name, const QString& value);
  static bool SetRegStringValue(const XRegKey& key, const QString& name, const QString& value);
  static bool SetRegDword(const XRegKey& key, const wchar_t* name, uint32_t value);
  static uint32_t GetSubKeyCount(const XRegKey& key);
  static bool FindZoneRange(const XRegKey& ranges, const QString& address, const QString& protocol,
                            QString& subKeyName);
  static bool FindZoneDomain(const XRegKey& domains, const QString& domainRest,
                             const QString& hostPart, const QString& protocol, int& missing);
  static bool QuerySoftIsInstall(QString uninstallKey);
  static bool GetSoftUnInstallPath(QString uninstallKey, QString& path);
  static bool Is64BitSystem();
  static bool IsXP();

  // ---- Server replies ----
  // True only for a whole version answer with code 0 and message "success"; otherwise the record
  // is left as it was.
  static bool ParseServerVersionInfo(QByteArray reply, t_version_info_new& info);
  // True when the reply is JSON; the string members url, token, expire, filename and md5 of an
  // object set their fields, others stay as they were.
  static bool ParseDownloadInfo(QByteArray reply, t_download_info& info);

  // ---- Update package files and MD5 ----
  // The download location of a plain file name (no folder part): AppConfigLocation, a backslash,
  // the name; the folder is created. The path is left untouched for any other name.
  static void GetDownloadDir(QString fileName, QString& path);
  static bool xGetFileMD5(const QString& path, QString& md5);
  // True when the file's digest could be computed and equals the expected hexadecimal text
  // (letter case not regarded); an empty expected text never matches.
  static bool CheckFileMD5(QString path, QString md5);
  // Reads a manifest into the three lists. A manifest with a path that is absolute or climbs out
  // ("..") is refused as a whole: false, empty lists.
  static bool ParseUpdatePackCfgXml(QString path, QVector<t_update_replace_info>& replaceList,
                                    QVector<t_update_add_info>& addList,
                                    QVector<t_update_delete_info>& deleteList);
  // True when every currentPath resolves inside the package's update folder and every dstPath
  // inside the program folder, symbolic links followed; the updater applies no entry otherwise.
  static bool CheckUpdatePackPaths(const QString& updateDir, const QString& appDir,
                                   const QVector<t_update_replace_info>& replaceList,
                                   const QVector<t_update_add_info>& addList,
                                   const QVector<t_update_delete_info>& deleteList);
  // Puts the package file in place of the installed one: copied beside it under a temporary
  // name, the old file set aside under its backup name (its path followed by the time
  // "yyyy_MM_dd_hhmmss_zzz", kept), then swapped in by renaming. A failed step leaves the old
  // file in its place.
  static bool UpdateReplaceFile(QString currentPath, QString dstPath);
  static bool UpdateAddFile(QString currentPath, QString dstPath);
  // Removes an installed file, or with isFloder a folder and everything in it. A file that
  // cannot be removed is set aside under its backup name.
  static bool UpdateDeleteFile(QString dstPath, bool isFloder = false);

  // Environment checks and repairs and the certificate viewer join this class in their own
  // source files.

  // ---- Token driver environment: paths of the CSPs' token libraries ----
  // Expands every %NAME% of `text` as ExpandEnvironmentStrings does on the emulated PC: the
  // machine's Windows variables (SystemRoot, windir, ProgramFiles, ProgramFiles(x86),
  // CommonProgramFiles, APPDATA, ...; names without regard to case) in their Windows form, else
  // the process environment; an unknown name stays as it is, and so does the text around the
  // names. Always true.
  static bool ExpandEnvPath(QString text, QString& result);
};
