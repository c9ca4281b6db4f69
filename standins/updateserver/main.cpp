// update-server: the authority's update server on 127.0.0.1, for tests and for trying an update
// by hand. Prints its address ("http://127.0.0.1:<port>", or "https://..." with --tls) as the
// first line once it accepts connections.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "server.h"
#include "tls_files.h"
#include "zip_pack.h"

namespace {

int usage() {
  std::fprintf(
      stderr,
      "usage: update-server [--releases DIR] [--script FILE] [--log FILE] [--notices DIR]\n"
      "                     [--server-info serverInfo.ini] [--authorization VALUE]\n"
      "                     [--port N]    (0 or none: a free port)\n"
      "                     [--tls DIR]   (HTTPS with the chain in DIR, made when missing)\n"
      "       update-server pack FOLDER ZIP [PREFIX]   zip a folder as a package\n"
      "       update-server tls DIR                    make the HTTPS chain of DIR when missing\n");
  return 2;
}

bool readFile(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

// Prints the root's file, which clients that verify the server take.
int tls(int argc, char** argv) {
  if (argc < 1) return usage();
  updateserver::TlsFiles files;
  std::string error;
  if (!updateserver::ensureTlsFiles(argv[0], &files, &error)) {
    std::fprintf(stderr, "update-server: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", files.rootPath.c_str());
  return 0;
}

int pack(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string bytes, error;
  if (!updateserver::zipFolder(argv[0], argc > 2 ? argv[2] : "", bytes, &error)) {
    std::fprintf(stderr, "update-server: %s\n", error.c_str());
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << bytes;
  return out.good() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "pack") == 0) return pack(argc - 2, argv + 2);
  if (argc > 1 && std::strcmp(argv[1], "tls") == 0) return tls(argc - 2, argv + 2);
  updateserver::Options options;
  std::string authorization;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    const char* v = argv[++i];
    if (a == "--releases") {
      options.releasesDir = v;
    } else if (a == "--script") {
      if (!readFile(v, options.scriptText)) {
        std::fprintf(stderr, "update-server: cannot read %s\n", v);
        return 1;
      }
    } else if (a == "--log") {
      options.logPath = v;
    } else if (a == "--notices") {
      options.noticesDir = v;
    } else if (a == "--server-info") {
      updateserver::applyServerInfo(v, options);
    } else if (a == "--authorization") {
      authorization = v;
    } else if (a == "--tls") {
      updateserver::TlsFiles tls;
      std::string error;
      if (!updateserver::ensureTlsFiles(v, &tls, &error)) {
        std::fprintf(stderr, "update-server: %s\n", error.c_str());
        return 1;
      }
      options.tlsChainPath = tls.chainPath;
      options.tlsKeyPath = tls.keyPath;
    } else if (a == "--port") {
      options.port = std::atoi(v);
    } else {
      return usage();
    }
  }
  if (!authorization.empty()) options.authorization = authorization;
  updateserver::Server server(options);
  std::string error;
  if (!server.start(&error)) {
    std::fprintf(stderr, "update-server: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", server.baseUrl().c_str());
  std::fflush(stdout);
  server.run();
  return 0;
}
