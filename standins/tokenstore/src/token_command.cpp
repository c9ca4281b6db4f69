#include "tokenstore/token_command.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "tokenstore/token_store.h"

namespace tokenstore {

namespace {

// The PINs a token gets when none are given; the demo tokens have them too.
const char kDefaultUserPin[] = "123456";
const char kDefaultAdminPin[] = "12345678";

int usage() {
  std::fprintf(stderr,
               "usage: emulated-pc token add --serial SERIAL [--label LABEL] [--type rsa|sm2]\n"
               "                             [--vid XXXX] [--pid XXXX] [--user-pin PIN]\n"
               "                             [--admin-pin PIN] [--application NAME]\n"
               "                             [--container NAME] [--subject CN] [--plug]\n"
               "       emulated-pc token plug SERIAL\n"
               "       emulated-pc token unplug SERIAL\n"
               "       emulated-pc token remove SERIAL\n"
               "       emulated-pc token list\n"
               "       emulated-pc token ca           print the test CA certificate's path\n"
               "       emulated-pc token demo         one RSA and one SM2 token, plugged in\n"
               "PINs default to %s (user) and %s (admin).\n",
               kDefaultUserPin, kDefaultAdminPin);
  return 2;
}

int failed(const std::string& error) {
  std::fprintf(stderr, "emulated-pc token: %s\n", error.c_str());
  return 1;
}

int add(int argc, char** argv) {
  NewToken wanted;
  wanted.userPin = kDefaultUserPin;
  wanted.adminPin = kDefaultAdminPin;
  bool plugIn = false;
  for (int i = 0; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--plug") {
      plugIn = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (opt == "--serial")
      wanted.serial = value;
    else if (opt == "--label")
      wanted.label = value;
    else if (opt == "--vid")
      wanted.vid = value;
    else if (opt == "--pid")
      wanted.pid = value;
    else if (opt == "--user-pin")
      wanted.userPin = value;
    else if (opt == "--admin-pin")
      wanted.adminPin = value;
    else if (opt == "--application")
      wanted.application = value;
    else if (opt == "--container")
      wanted.container = value;
    else if (opt == "--subject")
      wanted.subjectName = value;
    else if (opt == "--type" && (value == "rsa" || value == "RSA"))
      wanted.keyType = KeyType::Rsa2048;
    else if (opt == "--type" && (value == "sm2" || value == "SM2"))
      wanted.keyType = KeyType::Sm2;
    else
      return usage();
  }
  std::string error;
  if (!addToken(wanted, &error)) return failed(error);
  if (plugIn && !plug(wanted.serial, &error)) return failed(error);
  std::printf("%s\n", tokenDir(wanted.serial).c_str());
  return 0;
}

int list() {
  for (const TokenInfo& t : listTokens())
    std::printf("%s\t%s:%s\t%s\t%s\t%s\n", t.serial.c_str(), t.vid.c_str(), t.pid.c_str(),
                t.keyType == KeyType::Sm2 ? "SM2" : "RSA", t.plugged ? "plugged" : "unplugged",
                t.label.c_str());
  return 0;
}

}  // namespace

int runTokenCommand(int argc, char** argv) {
  if (argc < 1) return usage();
  const std::string cmd = argv[0];
  std::string error;
  if (cmd == "add") return add(argc - 1, argv + 1);
  if (cmd == "list" && argc == 1) return list();
  if (cmd == "demo" && argc == 1) return runDemoTokens();
  if (cmd == "ca" && argc == 1) {
    if (!ensureCa(&error)) return failed(error);
    std::printf("%s\n", caCertificatePath().c_str());
    return 0;
  }
  if (argc != 2) return usage();
  const std::string serial = argv[1];
  bool ok = false;
  if (cmd == "plug")
    ok = plug(serial, &error);
  else if (cmd == "unplug")
    ok = unplug(serial, &error);
  else if (cmd == "remove")
    ok = removeToken(serial, &error);
  else
    return usage();
  return ok ? 0 : failed(error);
}

int runDemoTokens() {
  struct Demo {
    const char* serial;
    const char* label;
    const char* pid;
    KeyType type;
  } demos[] = {{"VT-RSA-0001", "Velmora RSA Token", "0309", KeyType::Rsa2048},
               {"VT-SM2-0001", "Velmora SM2 Token", "0310", KeyType::Sm2}};
  for (const Demo& d : demos) {
    std::string error;
    TokenInfo info;
    if (!tokenInfo(d.serial, &info)) {
      NewToken wanted;
      wanted.serial = d.serial;
      wanted.label = d.label;
      wanted.pid = d.pid;
      wanted.keyType = d.type;
      wanted.userPin = kDefaultUserPin;
      wanted.adminPin = kDefaultAdminPin;
      if (!addToken(wanted, &error)) return failed(error);
    }
    if (!plug(d.serial, &error)) return failed(error);
    std::printf("%s\t%s\n", d.serial, d.label);
  }
  return 0;
}

}  // namespace tokenstore
