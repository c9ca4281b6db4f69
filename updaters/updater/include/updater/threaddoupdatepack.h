#pragma once
// The package thread: unpacks a verified update package and applies its list of file operations
// to the installation, all or nothing. Every old file is kept aside until the whole package is in
// place; a failed step or a stop puts the installation back as it was and names the reason.
#include <QString>
#include <QThread>
#include <QVector>

#include "xtypes.h"

class UpdatePackOwner;

class ThreadDoUpdatePack : public QThread {
  Q_OBJECT

 public:
  explicit ThreadDoUpdatePack(UpdatePackOwner* owner);

 signals:
  // The end: the text for the result page and whether it is a failure.
  void Sig_UpResultInfo(QString strState, bool isError);
  // A step: its text and the percentage done.
  void Sig_UpdateProcess(QString strMsg, int nValue);

 protected:
  void run() override;

 private:
  UpdatePackOwner* owner_;
  QVector<t_update_replace_info> replaceList_;
  QVector<t_update_add_info> addList_;
  QVector<t_update_delete_info> deleteList_;
};

// Unpacks the zip file into the folder through XZip.dll of the program folder. The library stays
// loaded until the program ends.
bool UnZipFile(const QString& programDir, const QString& zipFile, const QString& destDir);

namespace update_pack {

// The whole-number percentage after `done` of `total` steps.
int Percentage(int done, int total);

// A name that stays a single folder or file name: no separator, no drive, not dots alone.
bool IsPlainName(const QString& name);

}  // namespace update_pack
