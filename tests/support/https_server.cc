/*
 * Serves replies from registered handlers over TLS on a loopback port, with a CA and a server
 * certificate made anew by the constructor. The CA is written to a PEM file for a client to trust.
 * One thread runs loop, which accepts a connection and lets serve do the handshake, one request
 * and one reply before the next is taken, so a slow handler delays later clients. mu_ guards the
 * handlers and recorded targets shared with the test's thread. stop wakes the loop through a pipe
 * and joins it before any descriptor is closed.
 */
#include "support/https_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace vellomi::testing {

namespace {

EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("EVP_EC_gen");
  return key;
}

// The context names issuer and subject because "hash" and "keyid" are worked out from their keys.
// The certificate must therefore have its public key already, and a CA its key identifier, before
// this is called for them. X509_add_ext stores a copy, so ext is freed here.
void add_ext(X509* cert, X509* issuer, int nid, char const* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("X509V3_EXT_conf_nid");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Without an issuer this makes a self-signed CA, otherwise a server certificate signed by
// issuer_key. The caller owns the result.
X509* new_cert(EVP_PKEY* key, char const* cn, long serial, X509* issuer, EVP_PKEY* issuer_key) {
  X509* cert = X509_new();
  // Versions count from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Starts an hour in the past, so a slightly slow clock does not find it not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  if (!issuer) {
    add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert, signer, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert, signer, NID_key_usage, "critical,digitalSignature");
    add_ext(cert, signer, NID_ext_key_usage, "serverAuth");
    // Clients match the host they dialled against these names, so both the address and localhost
    // work.
    add_ext(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_ext(cert, signer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers every field and extension set above.
  if (!X509_sign(cert, issuer ? issuer_key : key, EVP_sha256())) throw std::runtime_error("X509_sign");
  return cert;
}

// Writes in pieces of at most 64 KB, since SSL_write takes its length as an int. False means the
// connection failed and nothing more should be sent.
bool ssl_write_all(SSL* ssl, std::string const& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    int n = SSL_write(ssl, bytes.data() + done, static_cast<int>(std::min<std::size_t>(bytes.size() - done, 65536)));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

char const* reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

// Owns the TLS context. The server's destructor joins the thread before its members go, so serve
// cannot meet a freed context.
struct HttpsServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

HttpsServer::HttpsServer(std::filesystem::path const& folder) : tls_(std::make_unique<Tls>()) {
  // OpenSSL writes with write(): a client that hangs up mid-reply (a
  // cancelled download) must cost the reply, not the test program.
  ::signal(SIGPIPE, SIG_IGN);
  std::filesystem::create_directories(folder);
  ca_file_ = folder / "test-ca.pem";
  EVP_PKEY* ca_key = new_key();
  X509* ca = new_cert(ca_key, "Vellomi test CA", 1, nullptr, nullptr);
  EVP_PKEY* key = new_key();
  X509* cert = new_cert(key, "127.0.0.1", 2, ca, ca_key);
  std::FILE* f = std::fopen(ca_file_.c_str(), "wb");
  if (!f) throw std::runtime_error("CA file");
  PEM_write_X509(f, ca);
  std::fclose(f);
  tls_->ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(tls_->ctx, cert);
  // Sent along with the server certificate; the client's trust still has to come from the PEM
  // file.
  SSL_CTX_add1_chain_cert(tls_->ctx, ca);
  SSL_CTX_use_PrivateKey(tls_->ctx, key);
  // The context holds its own references to the certificates and the key, so the local ones can
  // go.
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(ca_key);

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one, which getsockname reads back below.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Started last, because loop uses the socket, the pipe and the TLS context at once.
  thread_ = std::thread([this] { loop(); });
}

HttpsServer::~HttpsServer() { stop(); }

// Can be called again: a joined thread is no longer joinable and closed descriptors are set to -1.
// A request in progress is finished first, as join waits for serve to return.
void HttpsServer::stop() {
  if (thread_.joinable()) {
    char c = 'x';
    [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
    thread_.join();
  }
  for (int* fd : {&listen_fd_, &wake_[0], &wake_[1]})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
}

std::string HttpsServer::base() const { return "https://127.0.0.1:" + std::to_string(port_); }
std::string HttpsServer::url(std::string const& path) const { return base() + path; }

// A handler given for a prefix already present replaces the old one, also while the server is
// running.
void HttpsServer::on(std::string const& prefix, Handler handler) {
  std::lock_guard lock(mu_);
  handlers_[prefix] = std::move(handler);
}

int HttpsServer::requests() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(targets_.size());
}

// Compares the whole target, query included: "/a?x=1" is not a hit for "/a".
int HttpsServer::hits(std::string const& target) const {
  std::lock_guard lock(mu_);
  return static_cast<int>(std::count(targets_.begin(), targets_.end(), target));
}

std::vector<std::string> HttpsServer::targets() const {
  std::lock_guard lock(mu_);
  return targets_;
}

void HttpsServer::loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked before the listening socket, so a stop wins over clients still waiting.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A client that stops talking must not hold the server for good.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    serve(fd);
    ::close(fd);
  }
}

void HttpsServer::serve(int fd) {
  SSL* ssl = SSL_new(tls_->ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    // OpenSSL keeps errors in a queue for each thread; left there, they could be taken for a
    // failure of the next connection. A failed handshake is not recorded as a target.
    ERR_clear_error();
    SSL_free(ssl);
    return;
  }
  std::string head;
  char buf[4096];
  // Reads up to the blank line, or gives up at about 64 KB. A head that never completes gets no
  // reply.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  auto end = head.find("\r\n\r\n");
  if (end != std::string::npos) {
    Request req;
    std::istringstream lines(head.substr(0, end));
    std::string line;
    std::getline(lines, line);
    std::istringstream first(line);
    first >> req.method >> req.target;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.headers[name] = value;
    }
    req.path = req.target.substr(0, req.target.find('?'));
    if (auto q = req.target.find('?'); q != std::string::npos) {
      std::string query = req.target.substr(q + 1);
      // "a=1&b" gives a = "1" and b = "". At the last pair amp equals the size, so start passes it
      // and the loop ends. Values are kept as sent, without percent-decoding.
      for (std::size_t start = 0; start <= query.size();) {
        auto amp = std::min(query.find('&', start), query.size());
        std::string pair = query.substr(start, amp - start);
        auto eq = pair.find('=');
        if (!pair.empty()) req.query[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
        start = amp + 1;
      }
    }
    Handler handler;
    {
      std::lock_guard lock(mu_);
      // Recorded before the handler runs, so a test can see a request whose reply is still being
      // made.
      targets_.push_back(req.target);
      // The longest matching prefix wins: with "/" and "/a" registered, "/a/b" goes to "/a". The
      // handler is copied out so it runs without the lock and may call the server's own methods.
      std::size_t best = 0;
      for (auto const& [prefix, h] : handlers_)
        if (req.path.starts_with(prefix) && prefix.size() >= best) {
          best = prefix.size();
          handler = h;
        }
    }
    Response res = handler ? handler(req) : Response::text("not found", 404);
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason_of(res.status) + "\r\n";
    bool has_length = false;
    for (auto const& [k, v] : res.headers) {
      std::string lower = k;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == "content-length") {
        // An empty length announces none: the body ends with the connection.
        has_length = true;
        if (v.empty()) continue;
      }
      out += k + ": " + v + "\r\n";
    }
    if (!has_length) out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    // HEAD gets the same headers, length included, but no body.
    if (ssl_write_all(ssl, out) && req.method != "HEAD") ssl_write_all(ssl, res.body);
    // Sends the TLS closing notice, which lets a client tell a finished reply from a cut one.
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
}

}  // namespace vellomi::testing
