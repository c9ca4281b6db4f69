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
// (no FIFO, device, socket or folder: opening them may block or do anything). What a dialog
// granted serves only the caller whose request opened it (core/request_handlers.h: caller); the
// trusted folders serve every caller. Anything else is refused with kErrPathNotGranted and
// kPathNotGrantedText, before anything is read or written.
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

  // What the dialogs hand back to `caller`; a path that cannot be normalised grants nothing, and
  // an anonymous page is granted nothing, as nothing it sends can be told to be the same page's.
  void GrantChosenFile(const std::string& path, const std::string& caller);
  void GrantChosenFolder(const std::string& path, const std::string& caller);

  // True with the normalised path (the one to use) when `caller` may use `path` so.
  bool Check(const std::string& path, FileUse use, const std::string& caller,
             std::string* normalised) const;

 private:
  std::vector<std::string> TrustedFolders() const;

  const std::string cfgFile_;
  mutable std::mutex mutex_;
  struct Grant {
    std::string caller;
    std::string path;
  };
  std::vector<Grant> files_;
  std::vector<Grant> folders_;
};

// True when two normalised paths are one file: the same path, or the same file under two names
// (a hard link). An operation that wrote over its own source would destroy what it reads.
bool SameFile(const std::string& a, const std::string& b);

// The file an operation writes in place of its destination: a new file beside it, renamed over
// the destination only once the operation is complete, so that a failed or cut-off operation
// leaves the destination as it was and nobody reads a half-written file. Removed unless
// committed.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Makes the new file beside `destination` (a normalised path); false when it cannot be made.
  bool Open(const std::string& destination);
  // What the operation is to write.
  const std::string& path() const { return path_; }
  // Puts the written file in the destination's place; false when it cannot.
  bool Commit();

 private:
  std::string destination_, path_;
};

// An absolute path (a Windows path with its drive, or a Linux path) as a path of this machine
// with "." and ".." resolved and links followed; for a path that does not exist, its folder must
// exist and the name is kept. False for relative paths, unreachable folders and names that are
// there but lead nowhere (a dangling or looping link).
bool NormalisePath(const std::string& path, std::string* normalised, bool* exists);

}  // namespace tarnwick
