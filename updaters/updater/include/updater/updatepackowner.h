#pragma once
// What the package thread reads of the page that started it: written before the thread starts
// and not changed afterwards, but for the stop flag.
#include <QString>

class UpdatePackOwner {
 public:
  virtual ~UpdatePackOwner() = default;
  // The new version, a plain folder name.
  virtual QString PackVersion() const = 0;
  // The folder the package is unpacked into.
  virtual QString DownloadDir() const = 0;
  // The verified package file.
  virtual QString FinalPath() const = 0;
  // The installation the package applies to, ending in a separator.
  virtual QString ProgramDir() const = 0;
  // Set once, from false to true, by the GUI thread.
  virtual bool StopRequested() const = 0;
};
