/*
 * Performs blocking GET requests with libcurl, into memory or into a file. Both entry points fill
 * a Transfer with a destination and a cap and hand it to perform, which sets up the handle, runs
 * the transfer and turns its outcome into a Reply or an exception. While it runs, libcurl calls
 * back into the Transfer for body pieces and progress ticks. Those callbacks record why they ended
 * the transfer, and perform reads that record before libcurl's own result code.
 */
#include "net/http.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "core/app.h"
#include "core/utf8_path.h"
#include "platform/files.h"

namespace vellomi::net {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char STOPPED_TEXT[] = "요청이 중단됐습니다.";
constexpr char DEADLINE_TEXT[] = "응답이 제한 시간 안에 끝나지 않았습니다.";

// Both time-outs become one Failure; a caller that must tell them apart asks NetError::fault().
Failure failure_of(Fault fault) {
  switch (fault) {
    case Fault::connection: return Failure::url;
    case Fault::read_timeout:
    case Fault::deadline: return Failure::timeout;
    case Fault::stopped: return Failure::runtime;
    case Fault::too_large: return Failure::value;
    case Fault::receiver: return Failure::os;
  }
  return Failure::runtime;
}

// The one easy handle type; the library's global set-up runs once, before
// the first handle.
class Handle {
 public:
  Handle() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    curl_ = curl_easy_init();
    if (!curl_) throw RuntimeError("curl_easy_init failed");
  }
  ~Handle() {
    // The handle goes first because it refers to the header list until it is cleaned up.
    curl_easy_cleanup(curl_);
    curl_slist_free_all(headers_);
  }
  Handle(Handle const&) = delete;
  Handle& operator=(Handle const&) = delete;
  CURL* get() const { return curl_; }
  // The first append changes the list's head from null, so headers() is to be read after the lines
  // are added.
  void add_header(std::string const& line) { headers_ = curl_slist_append(headers_, line.c_str()); }
  curl_slist* headers() const { return headers_; }

 private:
  CURL* curl_ = nullptr;
  curl_slist* headers_ = nullptr;
};

// Adds the certificates of the named file to the store that already holds
// the system's.
CURLcode add_authorities(CURL*, void* ssl_ctx, void* file_name) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  std::FILE* f = platform::open_c_file(path_from_utf8(static_cast<char const*>(file_name)), "rb");
  if (!f) return CURLE_SSL_CACERT_BADFILE;
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  bool any = false;
  while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
    // The add call stands left of the || so that it runs for every certificate, even once one has
    // succeeded. The store keeps its own reference, hence the free below.
    any = X509_STORE_add_cert(store, cert) == 1 || any;
    X509_free(cert);
  }
  std::fclose(f);
  // A file that yields no usable certificate fails the transfer instead of quietly falling back to
  // the system's authorities.
  return any ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// One transfer: where the body goes and why it ended early.
struct Transfer {
  CURL* curl = nullptr;
  Request const* request = nullptr;
  Clock::time_point deadline;
  // In memory (file == nullptr) or into the file.
  std::string* body = nullptr;
  // Selects the mode: null appends to body and counts in taken, otherwise 2xx bytes go to the file
  // and count in written.
  std::FILE* file = nullptr;
  ChunkFn const* on_chunk = nullptr;
  std::uint64_t cap = 0;
  std::uint64_t taken = 0;
  std::uint64_t written = 0;
  std::string error_body;
  // Set through end() when this program stops the transfer; libcurl's code alone would show just
  // an aborted callback.
  std::optional<Fault> fault;
  std::string fault_text;
  // What on_chunk threw, held until control is back from libcurl, since an exception must not
  // unwind through its C frames.
  std::exception_ptr failure;

  long status() const {
    long s = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &s);
    return s;
  }
  // libcurl gives -1 for an unknown length; that and an empty body both come out as 0.
  std::uint64_t announced() const {
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return length > 0 ? static_cast<std::uint64_t>(length) : 0;
  }
  // Returns false so that take() can record the fault and refuse the piece in one statement.
  bool end(Fault why, std::string text) {
    fault = why;
    fault_text = std::move(text);
    return false;
  }

  bool take(char const* data, std::size_t n) {
    if (!file) {
      // Checked before the append, so body never grows past cap; exactly cap bytes are still
      // accepted.
      if (taken + n > cap) return end(Fault::too_large, too_large_text());
      body->append(data, n);
      taken += n;
      return true;
    }
    long s = status();
    // With 65000 bytes already kept there is room for 536 more; after that nothing is added. The
    // piece still counts as taken, so the transfer runs on to its normal end and the status
    // reaches the caller.
    if (s < 200 || s >= 300) {
      // A redirect's or an error's own body: a little of it, for the reason.
      error_body.append(data, std::min(n, ERROR_BODY_BYTES - std::min(error_body.size(), ERROR_BODY_BYTES)));
      return true;
    }
    if (written + n > cap) return end(Fault::too_large, too_large_text());
    if (std::fwrite(data, 1, n, file) != n) return end(Fault::receiver, "파일을 쓸 수 없습니다.");
    written += n;
    // Runs after the write, so the callback sees bytes already handed to the file. An empty
    // function is skipped.
    if (*on_chunk) {
      try {
        (*on_chunk)(std::string_view(data, n), announced());
      } catch (...) {
        failure = std::current_exception();
        return false;
      }
    }
    return true;
  }

  std::string too_large_text() const {
    // Division drops the fraction: a cap of 8388608 reads "8 MiB", 65536 reads "64 KiB".
    std::string limit = cap >= 1048576 ? std::to_string(cap / 1048576) + " MiB" : std::to_string(cap / 1024) + " KiB";
    return "받은 내용이 너무 큽니다(" + limit + " 초과).";
  }

  bool stop_requested() const {
    return request->stop.stop_requested() || (request->stop_when && request->stop_when());
  }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  std::size_t n = size * count;
  // Returning a count other than n makes libcurl abort the transfer, which is how a refusal from
  // take() ends it.
  return static_cast<Transfer*>(user)->take(data, n) ? n : 0;
}

// Also called inside the library's own waits (name lookup, TLS), about once
// a second at the least.
int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return aborts the transfer; the recorded fault tells perform whether a stop or the
  // deadline caused it.
  auto* t = static_cast<Transfer*>(user);
  if (t->stop_requested()) return t->end(Fault::stopped, STOPPED_TEXT), 1;
  if (Clock::now() >= t->deadline) return t->end(Fault::deadline, DEADLINE_TEXT), 1;
  return 0;
}

struct MultiCloser {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// Runs the transfer in a multi handle of its own, so a stop request wakes
// the wait at once instead of at the next progress call.
CURLcode run_transfer(CURL* c, Transfer& t) {
  std::unique_ptr<CURLM, MultiCloser> multi(curl_multi_init());
  // Without a multi handle the transfer still runs, but a stop is then noticed at the next tick
  // instead of waking the wait.
  if (!multi || curl_multi_add_handle(multi.get(), c) != CURLM_OK) return curl_easy_perform(c);
  CURLcode result = CURLE_OK;
  {
    // curl_multi_wakeup may be called from another thread. The enclosing block destroys this
    // callback before the multi handle is cleaned up, and that destructor waits for a call in
    // progress on another thread, so the wakeup cannot reach a freed handle.
    std::stop_callback wake(t.request->stop, [m = multi.get()] { curl_multi_wakeup(m); });
    while (true) {
      int running = 0;
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        result = CURLE_RECV_ERROR;
        break;
      }
      if (!running) {
        int left = 0;
        // In a multi handle the transfer's own result arrives as a message, not as the return
        // value of curl_multi_perform.
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
          if (msg->msg == CURLMSG_DONE) result = msg->data.result;
        break;
      }
      if (t.stop_requested()) {
        t.end(Fault::stopped, STOPPED_TEXT);
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      auto left = t.deadline - Clock::now();
      if (left <= Clock::duration::zero()) {
        t.end(Fault::deadline, DEADLINE_TEXT);
        result = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      // A stop callback without a token is polled at this pace.
      auto wait = std::min<Clock::duration>(left, std::chrono::milliseconds(250));
      // The cast rounds down, so the added 1 keeps the last fraction of a millisecond from
      // becoming a zero wait that spins. The poll ends early on network activity or a wakeup.
      curl_multi_poll(multi.get(), nullptr, 0,
                      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) + 1,
                      nullptr);
    }
  }
  // The easy handle outlives this function and must be detached before the multi handle is
  // destroyed.
  curl_multi_remove_handle(multi.get(), c);
  return result;
}

// Rounds up: 1500 ms gives 2 and 0 ms gives 1. A result of 0 would switch off libcurl's low-speed
// check.
long whole_seconds(std::chrono::milliseconds ms) {
  return std::max(1L, static_cast<long>((ms.count() + 999) / 1000));
}

// The caller sets the destination and cap in t first. On return the curl handle is gone, so
// t.status() and t.announced() must not be called afterwards; the counters and error_body stay
// usable.
Reply perform(Request const& request, Transfer& t) {
  Handle handle;
  CURL* c = handle.get();
  t.curl = c;
  t.request = &request;
  // One deadline covers everything from here on: name lookup, connecting, followed redirects and
  // the body.
  t.deadline = Clock::now() + request.limits.deadline;
  char errbuf[CURL_ERROR_SIZE] = {0};
  for (auto const& line : request.headers) handle.add_header(line);

  char const* protocols = request.https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.empty() ? APP_UA : request.user_agent.c_str());
  if (handle.headers()) curl_easy_setopt(c, CURLOPT_HTTPHEADER, handle.headers());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  // Redirects get the same limit, so an https_only request is not led on to plain http.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(std::max(0, request.max_redirects)));
  // Keeps libcurl from using signals for time-outs, which would not work with transfers on several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to match the host name.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect.count()));
  // The read time-out: less than a byte a second for that long ends the transfer.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, whole_seconds(request.limits.read));
  // The tick ends the transfer at the deadline; this is only the library's own backstop.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.deadline.count()) + 2000L);
  // Progress calls are off by default; without this on_tick would not run.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_tick);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // An announced length past the cap is refused before any of it comes.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.cap));
  // Set for replies into memory only. A download leaves it unset, so the file gets the bytes as
  // the server sent them.
  if (!t.file) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  if (!request.extra_ca_file.empty()) {
    // A backend without access to its store takes the file instead of the system's.
    if (curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_authorities) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, const_cast<char*>(request.extra_ca_file.c_str())) != CURLE_OK)
      curl_easy_setopt(c, CURLOPT_CAINFO, request.extra_ca_file.c_str());
  }

  CURLcode rc = run_transfer(c, t);
  // Read before any throw, so a NetError carries the status of a reply that had already begun.
  long const status = t.status();
  auto fail = [&](Fault fault, std::string const& text) {
    NetError e(fault, text);
    e.status = status;
    throw e;
  };
  // The order matters: an exception from on_chunk or a recorded fault also leaves an error in rc,
  // and testing rc first would report it as a connection failure.
  if (t.failure) std::rethrow_exception(t.failure);
  if (t.fault) fail(*t.fault, t.fault_text);
  if (rc != CURLE_OK) {
    std::string reason = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    // An announced length over the cap ends with the same fault and text as a body that grows past
    // it.
    if (rc == CURLE_FILESIZE_EXCEEDED) fail(Fault::too_large, t.too_large_text());
    // libcurl uses this one code for its time-outs, so the clock decides. A connect time-out
    // before the deadline is also reported as read_timeout.
    if (rc == CURLE_OPERATION_TIMEDOUT)
      fail(Clock::now() >= t.deadline ? Fault::deadline : Fault::read_timeout, reason);
    fail(Fault::connection, reason);
  }
  Reply reply;
  reply.status = status;
  reply.written = t.written;
  char* location = nullptr;
  // The address belongs to the handle, so it is copied into the reply before the handle goes.
  if (status >= 300 && status < 400 && curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
      location)
    reply.redirect_url = location;
  return reply;
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

NetError::NetError(Fault fault, std::string const& detail) : Error(failure_of(fault), detail), fault_(fault) {}

Reply get(Request const& request, std::size_t cap) {
  std::string body;
  Transfer t;
  t.body = &body;
  t.cap = cap;
  Reply reply = perform(request, t);
  reply.body = std::move(body);
  return reply;
}

Reply get_to_file(Request const& request, std::filesystem::path const& dest, ChunkFn const& on_chunk,
                  std::uint64_t cap) {
  // Opening empties an existing file, so its old content is lost even if the request then fails.
  // If an exception leaves this function, the file is closed but stays on disk.
  std::unique_ptr<std::FILE, FileCloser> file(platform::open_c_file(dest, "wb"));
  if (!file) throw OSError("파일을 만들 수 없습니다: " + path_to_utf8(dest));
  Transfer t;
  t.file = file.get();
  t.on_chunk = &on_chunk;
  t.cap = cap;
  Reply reply;
  try {
    reply = perform(request, t);
  } catch (NetError const& e) {
    // A failed write reaches the caller as OSError with the path, like a failed open or close.
    if (e.fault() == Fault::receiver) throw OSError("파일을 쓸 수 없습니다: " + path_to_utf8(dest));
    throw;
  }
  // Closing flushes the last buffered bytes, so a full disk may show up only here. release() keeps
  // the guard from closing the file a second time.
  if (std::fclose(file.release()) != 0) throw OSError("파일을 쓸 수 없습니다: " + path_to_utf8(dest));
  reply.body = std::move(t.error_body);
  return reply;
}

}  // namespace vellomi::net
