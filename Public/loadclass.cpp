#include "loadclass.h"

#include <QDebug>
#include <QDir>
#include <QLibrary>

#include "xcommon.h"
#include "xcommon_internal.h"

namespace {

// The module object first, through its own destructor, while its code is still loaded; then the
// library. A library that never loaded holds nothing to unload.
template <typename Module>
void release(Module*& module, QLibrary*& library) {
  delete module;
  module = nullptr;
  if (library && library->isLoaded()) library->unload();
  delete library;
  library = nullptr;
}

template <typename Module>
bool load(const QString& path, Module*& module, QLibrary*& library) {
  release(module, library);
  library = new QLibrary(xcommon_detail::toNativePath(path));
  if (!library->load()) {
    // The loader's own words say which of a missing file, a foreign file or a missing
    // dependency it was.
    qWarning().noquote() << "module not loaded: " + path + ": " + library->errorString();
    delete library;
    library = nullptr;
    return false;
  }
  using Factory = Module* (*)();
  const auto factory = reinterpret_cast<Factory>(library->resolve(VELMORA_MODULE_FACTORY));
  // A library without the factory stays loaded until the host goes, as one whose factory gave
  // nothing.
  if (!factory) {
    qWarning().noquote() << "module not loaded: " + path +
                                ": it exports no " VELMORA_MODULE_FACTORY;
    return false;
  }
  module = factory();
  if (!module)
    qWarning().noquote() << "module not loaded: " + path + ": its factory gave no object";
  return module != nullptr;
}

// The library file of a module name in the program folder. Windows finds a file whatever the
// letter case of its name; the exact spelling wins, else the first match by name.
QString libraryPath(const QString& fileName) {
  const QString dir = XCommon::GetAppDirPath();
  const QDir folder(xcommon_detail::toNativePath(dir));
  if (!folder.exists(fileName)) {
    QStringList matches;
    for (const QString& entry : folder.entryList(QDir::Files))
      if (entry.compare(fileName, Qt::CaseInsensitive) == 0) matches << entry;
    matches.sort();
    if (!matches.isEmpty()) return dir + matches.front();
  }
  return dir + fileName;
}

}  // namespace

LoadClass::~LoadClass() {
  release(m_certModule, m_certLibrary);
  release(m_sysCheckModule, m_sysCheckLibrary);
  release(m_driverModule, m_driverLibrary);
}

bool LoadClass::LoadDll(QString fileName) {
  try {
    if (fileName.compare(QLatin1String("Calvessa.dll"), Qt::CaseInsensitive) == 0)
      return LoadCertModule(libraryPath(fileName));
    if (fileName == QLatin1String("Dormaine.dll")) return LoadSysCheckModule(libraryPath(fileName));
    if (fileName == QLatin1String("Estrovel.dll")) return LoadDriverModule(libraryPath(fileName));
    return false;
  } catch (...) {
    return false;
  }
}

bool LoadClass::LoadCertModule(const QString& path) {
  try {
    return load(path, m_certModule, m_certLibrary);
  } catch (...) {
    return false;
  }
}

bool LoadClass::LoadSysCheckModule(const QString& path) {
  try {
    return load(path, m_sysCheckModule, m_sysCheckLibrary);
  } catch (...) {
    return false;
  }
}

bool LoadClass::LoadDriverModule(QString path) {
  try {
    return load(path, m_driverModule, m_driverLibrary);
  } catch (...) {
    return false;
  }
}
