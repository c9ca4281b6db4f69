#pragma once
// The start-up token check: decides once, at the assistant's start, whether a check runs without
// the user asking, because a configured token is plugged in or the assistant was just installed.
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QVector>

#include "module_records.h"

class ThreadDriverCheck : public QThread {
  Q_OBJECT
 public:
  ThreadDriverCheck(QObject* mainWnd, bool firstRun, QObject* parent = nullptr);

  void SetIsInstall(bool isInstall);
  // The vidpid of each configured driver that matched a present device, in the order found.
  QStringList MatchedDrivers() const;

 signals:
  void StartSilentCheck();

 protected:
  void run() override;

 private:
  QObject* m_mainWnd;
  bool m_firstRun;
  QVector<t_driver_info> m_driverList;
  QStringList m_matched;
  mutable QMutex m_mutex;
  bool m_isInstall = false;
};
