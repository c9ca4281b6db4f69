#pragma once
// The module host: loads the assistant's module libraries from the program folder, asks each for
// its module object and owns library and object until it is destroyed. Owners read the object
// pointers after a load that returned true and use the objects only through their virtual
// operations; nothing they hand a pointer to may outlive the host. One thread at a time.
#include <QString>

#include "velmora_modules.h"

class QLibrary;

class LoadClass {
 public:
  LoadClass() = default;
  // Deletes each module object through its virtual destructor, then unloads its library.
  ~LoadClass();
  LoadClass(const LoadClass&) = delete;
  LoadClass& operator=(const LoadClass&) = delete;

  // Loads a module by its file name in the program folder: "Calvessa.dll" in any letter case,
  // "Dormaine.dll" and "Estrovel.dll" exactly as written. False for any other name, and when
  // the library cannot be loaded or gives no object.
  bool LoadDll(QString fileName);
  // The per-module steps, by library path. A module loaded before is released first.
  bool LoadCertModule(const QString& path);
  bool LoadSysCheckModule(const QString& path);
  bool LoadDriverModule(QString path);

  Calvessa* m_certModule = nullptr;
  Dormaine* m_sysCheckModule = nullptr;
  Estrovel* m_driverModule = nullptr;
  QLibrary* m_certLibrary = nullptr;
  QLibrary* m_sysCheckLibrary = nullptr;
  QLibrary* m_driverLibrary = nullptr;
};
