#pragma once
// Mapping of Windows paths onto the emulated machine, and the program folder.
#include <string>

namespace platform::paths {

// Real folder of the running executable (from /proc/self/exe), without trailing separator.
std::string programDir();
// Full path of the running executable.
std::string programPath();

// Turns a Windows path into a path of this machine:
//  - "C:\Program Files\X" -> <root>/drive_c/Program Files/X (any drive letter: drive_<letter>),
//  - an absolute Linux path ("/...") stands as it is, but for "\" read as "/",
//  - a relative path ("config\cfg.ini") joins the program folder,
//  - "\" and "/" are both separators; each component that exists is matched without regard to
//    letter case (the first entry found wins), the rest keep the given spelling.
std::string toNative(const std::string& windowsPath);

// Like toNative, but a relative path joins `base` (itself a Windows or native path).
std::string toNativeFrom(const std::string& base, const std::string& windowsPath);

// Native path -> the Windows form a Windows program would show ("C:\Program Files\X").
// Paths outside the machine's drives keep their Linux form.
std::string toWindows(const std::string& nativePath);

// Joins with one "/" between.
std::string join(const std::string& a, const std::string& b);

bool exists(const std::string& windowsOrNativePath);
bool isDirectory(const std::string& windowsOrNativePath);
// Creates the folder and its parents; true when it exists afterwards.
bool makeDirs(const std::string& windowsOrNativePath);

// Environment expansion as ExpandEnvironmentStrings does it on the emulated PC: the Windows
// variables of the machine (SystemRoot, windir, ProgramFiles, ProgramFiles(x86), APPDATA,
// LOCALAPPDATA, USERPROFILE, TEMP, SystemDrive, ...) in their Windows form, else the process
// environment.
// Unknown names stay as they are.
std::string expandEnvironment(const std::string& text);

}  // namespace platform::paths
