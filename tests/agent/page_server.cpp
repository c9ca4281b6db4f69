/*
 * Serves one fixed HTML page on a loopback port, over plain HTTP or TLS, and loads URLs in
 * headless Chromium, returning the DOM it prints. A constructor opens the listening socket and
 * starts a thread in Serve(), which answers plain connections itself and hands each TLS connection
 * to a thread running ServeTls(). The TLS side talks to its socket through a custom BIO. The
 * destructor stops the accept loop first and then waits for the connection threads, which share
 * the page and the TLS context.
 */
#include "page_server.h"

#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "agent_install.h"
#include "platform/openssl/ptr.h"

namespace agenttest {

namespace {

constexpr char kChromium[] = "/usr/bin/chromium";

// The TLS connections' socket, written with MSG_NOSIGNAL: a browser that drops a connection while
// the page goes out gives the write an error, where a plain socket BIO would end the whole test
// program with SIGPIPE.
int SocketOf(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

// Follows the contract of OpenSSL's write_ex: 1 with the count stored, or 0. No retry flag is set,
// so OpenSSL takes a 0 as final; that suits a blocking socket, where only an interrupted call is
// worth repeating.
int WriteNoSignal(BIO* bio, const char* data, size_t size, size_t* written) {
  ssize_t n;
  do {
    n = ::send(SocketOf(bio), data, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return 0;
  *written = static_cast<size_t>(n);
  return 1;
}

int ReadSocket(BIO* bio, char* data, size_t size, size_t* read) {
  ssize_t n;
  do {
    n = ::recv(SocketOf(bio), data, size, 0);
  } while (n < 0 && errno == EINTR);
  // The peer closing and the receive time-out set in ServeTls() both end up here as a failed read.
  if (n <= 0) return 0;
  *read = static_cast<size_t>(n);
  return 1;
}

// The handshake flushes its BIO and fails if that is refused, so flush has to report success even
// though nothing is buffered here.
long SocketControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

const BIO_METHOD* NoSignalSocketMethod() {
  // Built once, on first use; the language makes this initialisation safe when several connection
  // threads arrive together. The method must outlive the BIOs made from it and is never freed.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "no-signal socket");
    if (m) {
      BIO_meth_set_write_ex(m, WriteNoSignal);
      BIO_meth_set_read_ex(m, ReadSocket);
      BIO_meth_set_ctrl(m, SocketControl);
    }
    return m;
  }();
  return method;
}

// A BIO over `socket`, which stays the caller's to close.
BIO* NoSignalSocketBio(int socket) {
  const BIO_METHOD* method = NoSignalSocketMethod();
  BIO* bio = method ? BIO_new(method) : nullptr;
  if (!bio) return nullptr;
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket)));
  // OpenSSL refuses to read or write a BIO not marked as initialised. The method has no destroy
  // callback, so freeing the BIO leaves the socket open.
  BIO_set_init(bio, 1);
  return bio;
}

}  // namespace

PageServer::PageServer(std::string page) : page_(std::move(page)) {
  port_ = FreePortRange(1);
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 16) == 0;
  // Started last, because Serve() reads the members set above. It is started even when ok_ is
  // false, so the destructor always has a thread to join.
  thread_ = std::thread([this] { Serve(); });
}

PageServer::PageServer(std::string page, const std::string& certFile, const std::string& keyFile)
    : page_(std::move(page)) {
  tls_ = SSL_CTX_new(TLS_server_method());
  // The certificate is loaded before the key, so OpenSSL can reject a key that does not belong to
  // it. A failure does not return early; it only makes ok_ false.
  const bool tlsOk = tls_ && SSL_CTX_use_certificate_chain_file(tls_, certFile.c_str()) == 1 &&
                     SSL_CTX_use_PrivateKey_file(tls_, keyFile.c_str(), SSL_FILETYPE_PEM) == 1;
  port_ = FreePortRange(1);
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ok_ = tlsOk && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(fd_, 16) == 0;
  thread_ = std::thread([this] { Serve(); });
}

PageServer::~PageServer() {
  // The flag is set before the shutdown, which wakes the blocked accept, so the loop sees it and
  // ends. Serve() is joined first because it alone adds to tlsConnections_. The socket is closed
  // only after that, and the context goes last, once no connection uses it.
  stop_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  thread_.join();
  for (std::thread& t : tlsConnections_) t.join();
  ::close(fd_);
  SSL_CTX_free(tls_);
}

std::string PageServer::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         "/page.html";
}

// One connection of its own thread: a browser may open connections it never uses, and a
// handshake waiting on one of them must not hold up the page.
void PageServer::ServeTls(int c) {
  // Ends a connection on which the browser stays silent for five seconds; without it the
  // destructor could wait for such a thread forever.
  timeval tv{5, 0};
  ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  platform::openssl::SslPtr ssl(SSL_new(tls_));
  BIO* bio = ssl ? NoSignalSocketBio(c) : nullptr;
  if (bio) {
    SSL_set_bio(ssl.get(), bio, bio);  // the connection owns it from here on
    if (SSL_accept(ssl.get()) == 1) {
      char buf[4096];
      std::string request;
      int n;
      while (request.find("\r\n\r\n") == std::string::npos &&
             (n = SSL_read(ssl.get(), buf, sizeof buf)) > 0) {
        request.append(buf, static_cast<size_t>(n));
      }
      // The request is not examined: whatever the path, the answer is the page. A connection
      // closed or timed out before sending anything gets none.
      if (!request.empty()) {
        std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Connection: close\r\nContent-Length: " +
            std::to_string(page_.size()) + "\r\n\r\n" + page_;
        SSL_write(ssl.get(), answer.data(), static_cast<int>(answer.size()));
        SSL_shutdown(ssl.get());
      }
    }
  }
  // The SSL object and its BIO go while the descriptor is still this connection's; the BIO does
  // not close it, so that is done here.
  ssl.reset();
  ::close(c);
}

void PageServer::Serve() {
  while (!stop_) {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) continue;
    if (tls_) {
      // `c` is captured by value, since the loop reuses its variable for the next connection while
      // this thread is running.
      tlsConnections_.emplace_back([this, c] { ServeTls(c); });
      continue;
    }
    char buf[4096];
    std::string request;
    ssize_t n;
    while (request.find("\r\n\r\n") == std::string::npos &&
           (n = ::recv(c, buf, sizeof buf, 0)) > 0) {
      request.append(buf, static_cast<size_t>(n));
    }
    std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
        "Connection: close\r\nContent-Length: " +
        std::to_string(page_.size()) + "\r\n\r\n" + page_;
    ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(c);
  }
}

bool HaveChromium() { return std::filesystem::exists(kChromium); }

std::string LoadInChromium(const std::string& url, const std::string& scratch) {
  return LoadInChromium(url, scratch, std::string());
}

namespace {

std::string Load(const std::string& url, const std::string& scratch, const std::string& home,
                 const std::string& switches) {
  // A new profile folder for every load: nothing cached or remembered from an earlier run.
  const std::string profile = scratch + "/chromium-profile-XXXXXX";
  std::string dir = profile;
  // mkdtemp replaces the X's in place, so `dir` must be a writable copy and holds the real folder
  // name afterwards.
  if (!::mkdtemp(dir.data())) return std::string();
  // `switches` and `url` go to the shell unquoted: several switches can be passed in one string,
  // but neither may hold characters the shell would interpret. The 90 seconds are real time,
  // whereas the 15000 ms budget is the page's virtual time, in which its timers run before the DOM
  // is printed. Errors are discarded so that the output is the DOM alone.
  const std::string cmd =
      (home.empty() ? std::string() : "HOME='" + home + "' ") + "timeout 90 " + kChromium +
      " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
      " --disable-background-networking --disable-component-update --disable-sync"
      " --user-data-dir='" +
      dir + "' " + switches + " --virtual-time-budget=15000 --dump-dom " + url + " 2>/dev/null";
  return platform::testing::runCommand(cmd);
}

}  // namespace

std::string LoadInChromium(const std::string& url, const std::string& scratch,
                           const std::string& home) {
  // An empty `home` adds no assignment, and the browser keeps the HOME of the test program.
  return Load(url, scratch, home, std::string());
}

std::string LoadInChromiumWith(const std::string& url, const std::string& scratch,
                               const std::string& switches) {
  return Load(url, scratch, std::string(), switches);
}

}  // namespace agenttest
