#pragma once
// The files a request may name. Any web page can call the agent, so a path that a request names
// is used only when it is absolute and, once normalised (mapped into the machine, "." and ".."
// resolved, symbolic links followed), granted:
//  - a file the user chose in the agent's file dialog during this run;
//  - a path inside a folder the user chose in its folder dialog during this run;
//  - for writing, a new file (one that does not exist yet) in the folder of a chosen file;
//  - a path inside a folder of the setting [FILE] TRUSTEDDIRS of config\cfg.ini (absolute
//    folders separated by ";", none by default).
// An existing file is written only when it is granted itself, and only regular files are used
// (no FIFO, device, socket or folder: opening them may block or do anything). Anything else is
// refused with kErrPathNotGranted and kPathNotGrantedText, before anything is read or written.
#include <mutex>
#include <string>
#include <vector>

#include "support/errors.h"

namespace tarnwick {

enum class FileUse { kRead, kWrite };

// What a page is told when a path it named is refused.
extern const char kPathNotGrantedText[];

class FileGrants {
 public:
  // The grants of this run of the agent, with the program's configuration.
  static FileGrants& Instance();

  explicit FileGrants(std::string cfgFile);
  FileGrants(const FileGrants&) = delete;
  FileGrants& operator=(const FileGrants&) = delete;

  // What the dialogs hand back; a path that cannot be normalised grants nothing.
  void GrantChosenFile(const std::string& path);
  void GrantChosenFolder(const std::string& path);

  // True with the normalised path (the one to use) when `path` may be used so.
  bool Check(const std::string& path, FileUse use, std::string* normalised) const;

 private:
  std::vector<std::string> TrustedFolders() const;

  const std::string cfgFile_;
  mutable std::mutex mutex_;
  std::vector<std::string> files_;
  std::vector<std::string> folders_;
};

// An absolute path (a Windows path with its drive, or a Linux path) as a path of this machine
// with "." and ".." resolved and links followed; for a path that does not exist, its folder must
// exist and the name is kept. False for relative paths, unreachable folders and names that are
// there but lead nowhere (a dangling or looping link).
bool NormalisePath(const std::string& path, std::string* normalised, bool* exists);

}  // namespace tarnwick
