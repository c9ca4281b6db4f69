#pragma once
// XCommon: the static helpers every Qt program of the suite shares. File paths are Windows forms
// ("C:\...", "config\x.ini" below the program folder, or the mixed "dir/\config\x" forms that
// GetAppDirPath() + relative path gives); they are mapped onto the emulated machine here.
// No function lets an exception reach its caller.
#include <qwindowdefs.h>

#include <QByteArray>
#include <QDomDocument>
#include <QString>
#include <QStringList>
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
  // The start switches (AUTOSTART, UKEYSTART) as stored: the per-user copy of clientCfg.ini when it
  // exists, else the program folder's. Writing creates the per-user copy from the program folder's
  // first, so that what the settings page shows is what the token watcher reads.
  static bool ReadUserClientSwitch(QString key, QString& value);
  static bool WriteUserClientSwitch(QString key, QString value);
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
  // As the two-argument xOpenProcessEx; `pid` gets the id of the started program (0 when none
  // was started, or it cannot be followed).
  static bool xStartProcess(QString file, QString params, int& pid);
  // Waits until the program with that id has ended: false when it still runs after `timeoutMs`.
  // An id of 0 counts as ended.
  static bool xWaitForProcess(int pid, int timeoutMs);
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
  // The names of the key's direct subkeys, in the registry's order; false when the key cannot
  // be enumerated.
  static bool GetSubKeyNames(const XRegKey& key, QStringList& names);
  // Creates the subkey below an open key (non-volatile, all access), or opens it when it exists.
  static bool CreateSubKey(const XRegKey& parent, const QString& subKey, XRegKey& key);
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
  // "yyyy_MM_dd_hhmmss_zzz", kept until RemoveUpdateBackups), then swapped in by renaming. A
  // failed step leaves the old file in its place.
  static bool UpdateReplaceFile(QString currentPath, QString dstPath);
  static bool UpdateAddFile(QString currentPath, QString dstPath);
  // Removes an installed file, or with isFloder a folder and everything in it. A file that
  // cannot be removed is set aside under its backup name.
  static bool UpdateDeleteFile(QString dstPath, bool isFloder = false);
  // The backups that the three operations of this process set aside since the last call of
  // either: removed once the package's swap has succeeded, or put back in place of what the
  // package brought (newest first) when it failed. False when one could not be; the others are
  // still handled.
  static bool RemoveUpdateBackups();
  static bool RestoreUpdateBackups();

  // ---- Environment checks and repairs ----
  // Checks answer CHECK_NORMAL or CHECK_NEED_REPAIR and change nothing (but the Firefox check,
  // which puts the user's own profile right as it looks); repairs answer
  // CHECK_NORMAL (nothing to do), CHECK_REPAIRED or CHECK_FAILED. CHECK_FAILED is also the answer
  // of a check or repair that could not tell (an exception inside it).

  // Signing controls. The NetONEX product folder "Program Files\SYAN\npNetONE", also below
  // "Program Files (x86)".
  static bool CheckSyan();
  // Installs control\netonex.msi silently (through its file type: msiexec /i ... /qn).
  static bool InstallSyan();
  // Puts the shipped copy (control\<name>) in place of the library in the system folder of
  // 32-bit programs and registers it with regsvr32, waiting for both runs. False, with the
  // installed library left or put back in place, when there is no shipped copy or the copy fails;
  // false also when regsvr32 cannot register the library.
  static bool RepairControlDll(const QString dllName);

  // The signing agent: its process "Tarnwick.exe"; the repair starts
  // localServer\TarnwickInstall.exe /S (CHECK_FAILED when it is missing or cannot start).
  static CHECK_RESULT CheckLocalNewServerEx();
  static CHECK_RESULT RepairLocalNewServerEx();
  // The agent's HTTPS root and CA in the machine's certificate stores, looked for by the
  // thumbprints ROOTTHUMBPRINT and CATHUMBPRINT of section HTTPSROOT of
  // config\rootCert\httpsroot.ini (written with each installation's certificates).
  static CHECK_RESULT CheckHttpsRootCert();
  // Imports config\rootCert\httpsroot.reg and answers CHECK_REPAIRED only once the check
  // finds both certificates.
  static CHECK_RESULT RepairHttpsRootCert();
  // regedit.exe /s "<config\rootCert\...reg>", hidden, not waited for; false when it cannot
  // be started.
  static bool ImportSm2RootReg();
  static bool ImportHttpsRootReg();

  // Firefox: the profile it opens, found through profiles.ini (its installation's default, else
  // the default profile, else Profile0; IsRelative honoured); empty without Firefox.
  static QString GetFireFoxProfilePath();
  // Whether the profile's certificate database holds exactly the file's certificate (the same
  // DER) under that nickname, trusted to vouch for TLS servers (certutil, waited for).
  static bool CheckFireFoxSSLCert(QString profilePath, QString nickName, QString certFile);
  // Starts the import of one certificate with the suite's certutil (trusted as a CA of web
  // sites only, "C,,"), hidden, not waited for; false when it cannot be started.
  static bool ImportFireFoxSSLCert(QString profilePath, QString nickName, QString certFile);
  // CFCA_CA and the agent's root and CA in Firefox, put right in place as the user may: an entry
  // of the nickname that holds another certificate is removed and the shipped one imported, one
  // without TLS trust gets it back. CHECK_NORMAL only when afterwards every entry is right and
  // NSS accepts the agent's certificate as a TLS server; CHECK_NEED_REPAIR otherwise. Without
  // Firefox, or with a profile that has no database yet, there is nothing to check.
  static CHECK_RESULT CheckFireFoxSSLCerts();
  // The same work: CHECK_NORMAL when nothing had to change, CHECK_REPAIRED when it put something
  // right, CHECK_FAILED when the profile still does not accept the agent.
  static CHECK_RESULT RepairFireFoxSSLCerts();

  // Token drivers. A driver's program file below the system drive.
  static bool CheckDriverInstallPath(QString path);
  // Whether the CSP names any SKF library ("SKFImage Path", else "SKFImagePath"); an
  // unregistered CSP counts as in order.
  static CHECK_RESULT CheckSKFImagePath(QString cspName);
  // Whether the CSP's "SKFImage Path" is the driver's configured library for this machine
  // (letter case not regarded) and that library file is on the PC.
  static CHECK_RESULT CheckSKFImagePathEx(t_driver_info driver);
  // Writes the configured library when "SKFImage Path" differs from it, never an empty one;
  // a PC it repaired passes CheckSKFImagePathEx. CHECK_FAILED, writing nothing, when the
  // configured library file is missing: only the driver's setup can bring it back.
  static CHECK_RESULT CheckAndRepairSKFPath(t_driver_info driver);
  static bool GetSkfDllFilePath(QString cspName, QString& path);
  static bool CheckDriverSKFDllIsExist(QString cspName);
  // Whether the driver's configured SKF library for this machine is on the PC (true when none
  // is configured): an installed driver has its token library, whatever the registry says.
  static bool CheckDriverSKFLibraryFile(t_driver_info driver);
  // The text between the first two "#" of a device path ("VID_1234&PID_5678"), else empty.
  static void GetVidPidFromDevPath(QString devPath, QString& vidPid);
  // Every %NAME% replaced as ExpandEnvironmentStrings does on this PC (its Windows folders,
  // names without regard to case); names that are not set stay as they are.
  static bool ExpandEnvPath(QString text, QString& result);
  // The token watcher's uninstall command, or the empty text.
  static QString getVelmoraServiceUninstall();
  // RunUninstaller on that command; false when there is none or it cannot be started.
  static bool UninstallVelmoraService();
  // The program of a command line and the rest as its arguments, as Windows starts an uninstall
  // entry: a quoted program ends at its closing quote, an unquoted one at the first blank, unless
  // the whole text names an existing file (an unquoted path with blanks and no arguments).
  static void SplitCommandLine(QString command, QString& program, QString& arguments);
  // Starts an uninstall command silently: its program with its own arguments and /S (/qn for
  // the Windows Installer), hidden, not waited for; false when it cannot be started.
  static bool RunUninstaller(QString command);

  // Shows a Base64 certificate in the suite's certificate dialog over the parent window until
  // the user closes it; false, with nothing shown, for a text that is no certificate.
  static bool ViewCertificate(QString base64Cert, WId parent);
};
