#pragma once
// The state of the tests' certificate module, once a module host of the test has loaded it.
#include <dlfcn.h>

#include <QCoreApplication>

#include "cert_fixture_state.h"

inline CertFixtureState* FixtureState() {
  const QByteArray path = (QCoreApplication::applicationDirPath() + "/Calvessa.dll").toLocal8Bit();
  void* handle = dlopen(path.constData(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return nullptr;
  auto get = reinterpret_cast<CertFixtureState* (*)()>(dlsym(handle, "certdlg_fixture_state"));
  CertFixtureState* state = get ? get() : nullptr;
  dlclose(handle);  // the host's own reference keeps it loaded
  return state;
}
