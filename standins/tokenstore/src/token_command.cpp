#include "tokenstore/token_command.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "platform/openssl/ptr.h"
#include "store_paths.h"
#include "tokenstore/ca_issue.h"
#include "tokenstore/containers.h"
#include "tokenstore/token_files.h"
#include "tokenstore/token_store.h"

namespace tokenstore {

namespace {

using platform::openssl::BioPtr;
using platform::openssl::X509Ptr;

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
               "       emulated-pc token show SERIAL  its state, containers and files\n"
               "       emulated-pc token ca           print the test CAs' certificates' path\n"
               "       emulated-pc token ca issue [--usage sign|enc] REQUEST\n"
               "           a certificate (PEM) for a PKCS#10 request\n"
               "       emulated-pc token ca issue-pair REQUEST DIR\n"
               "           DIR/sign.pem, DIR/enc.pem and DIR/enc.keyblob, the\n"
               "           encryption key sealed to the signing key\n"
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

std::string subjectOf(const std::string& pemFile) {
  BioPtr bio(BIO_new_file(pemFile.c_str(), "r"));
  X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) return "unreadable";
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || X509_NAME_print_ex(out.get(), X509_get_subject_name(cert.get()), 0,
                                 XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
    return "unreadable";
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return size > 0 ? std::string(data, size_t(size)) : std::string();
}

// What a page did to a token, for a person to see: no PIN, key or private file's content.
int show(const std::string& serial) {
  TokenInfo t;
  if (!tokenInfo(serial, &t)) return failed("no token with serial " + serial);
  std::printf("serial        %s\n", t.serial.c_str());
  std::printf("label         %s\n", t.label.c_str());
  std::printf("device        %s:%s %s\n", t.vid.c_str(), t.pid.c_str(),
              isPresent(serial) ? "plugged" : "unplugged");
  std::printf("manufacturer  %s\n", t.manufacturer.c_str());
  std::printf("versions      hardware %s, firmware %s\n", t.hardwareVersion.c_str(),
              t.firmwareVersion.c_str());
  std::printf("user PIN      %d of %d tries left%s\n", t.userRetriesLeft, t.maxRetries,
              t.userRetriesLeft <= 0 ? " (locked)" : "");
  std::printf("admin PIN     %d of %d tries left%s\n", t.adminRetriesLeft, t.maxRetries,
              t.adminRetriesLeft <= 0 ? " (locked)" : "");
  for (const std::string& app : t.applications) {
    std::printf("application   %s\n", app.c_str());
    std::vector<ContainerState> containers;
    listContainers(serial, app, &containers);
    if (containers.empty()) std::printf("  no containers\n");
    for (const ContainerState& c : containers) {
      std::printf("  container   %s (%s)\n", c.name.c_str(), keyTypeName(c.keyType));
      const std::string dir = tokenDir(serial) + "/applications/" + app + "/containers/" + c.name;
      for (auto [use, key, cert, file] :
           {std::tuple{"signing   ", c.signKey, c.signCert, "/sign.pem"},
            std::tuple{"encryption", c.encKey, c.encCert, "/enc.pem"}}) {
        std::printf("    %s  %s", use, key ? "key pair" : "no key pair");
        if (cert) std::printf(", certificate %s", subjectOf(dir + file).c_str());
        std::printf("\n");
      }
    }
    std::vector<TokenFile> files;
    listTokenFiles(serial, app, &files);
    if (files.empty()) std::printf("  no files\n");
    for (const TokenFile& f : files)
      std::printf("  file        %s  %zu bytes  %s\n", f.name.c_str(), f.size,
                  f.isPrivate ? "private" : "public");
  }
  return 0;
}

bool readWhole(const std::string& path, std::string* content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool writeWhole(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return bool(out.flush());
}

// "ca issue ..." and "ca issue-pair ...": the test CA answering a request.
int caIssue(int argc, char** argv) {
  const std::string cmd = argv[0];
  std::string request, error;
  if (cmd == "issue") {
    Usage use = Usage::Signing;
    int i = 1;
    if (argc == 4 && std::strcmp(argv[1], "--usage") == 0) {
      if (std::strcmp(argv[2], "enc") == 0)
        use = Usage::Encryption;
      else if (std::strcmp(argv[2], "sign") != 0)
        return usage();
      i = 3;
    } else if (argc != 2) {
      return usage();
    }
    if (!readWhole(argv[i], &request)) return failed(std::string("cannot read ") + argv[i]);
    std::string pem;
    if (!issueForRequest(request, use, &pem, &error)) return failed(error);
    std::fputs(pem.c_str(), stdout);
    return 0;
  }
  if (cmd != "issue-pair" || argc != 3) return usage();
  if (!readWhole(argv[1], &request)) return failed(std::string("cannot read ") + argv[1]);
  IssuedPair pair;
  if (!issuePairForRequest(request, &pair, &error)) return failed(error);
  const std::string dir = argv[2];
  ::mkdir(dir.c_str(), 0700);
  if (!writeWhole(dir + "/sign.pem", pair.signCertPem) ||
      !writeWhole(dir + "/enc.pem", pair.encCertPem) ||
      !writeWhole(dir + "/enc.keyblob", pair.keyBlobBase64 + "\n"))
    return failed("cannot write into " + dir);
  std::printf("%s/sign.pem\n%s/enc.pem\n%s/enc.keyblob\n", dir.c_str(), dir.c_str(), dir.c_str());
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
  if (cmd == "ca" && argc > 1) return caIssue(argc - 1, argv + 1);
  if (cmd == "show" && argc == 2) return show(argv[1]);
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
