#pragma once
// The program's one HTTP client: every request to the outside goes through
// it. A request has a connect time-out, a read time-out (no byte for that
// long), an overall deadline and a stop token; a stop request wakes the
// transfer's wait at once (a stop callback is polled four times a second),
// so a stop never waits on the network. A reply read into memory is
// capped after decompression; a download goes straight to a file, capped too.
//
// Thread contract: the functions block the calling thread for the transfer
// and keep no state between calls; any thread may call them at once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace vellomi::net {

// The most a reply read into memory may hold, counted after decompression.
inline constexpr std::size_t MAX_REPLY_BYTES = std::size_t{8} << 20;
// The most a download may write into its file.
inline constexpr std::uint64_t MAX_FILE_BYTES = std::uint64_t{1} << 30;
// What is kept of an error reply's body during a download.
inline constexpr std::size_t ERROR_BODY_BYTES = 65536;

// Why a request ended without a reply.
enum class Fault {
  connection,    // no reply at all: bad address, name not resolved, refused, TLS
  read_timeout,  // no data for the read time-out
  deadline,      // the whole request took longer than its deadline
  stopped,       // a stop was requested
  too_large,     // the reply or the file passed its cap
  receiver,      // the receiver of the body refused it (a file that cannot be written)
};

class NetError : public Error {
 public:
  NetError(Fault fault, std::string const& detail);
  Fault fault() const noexcept { return fault_; }
  // The status of a reply that had begun when the fault came; 0 before that.
  long status = 0;

 private:
  Fault fault_;
};

struct Limits {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  std::chrono::milliseconds read{std::chrono::seconds(30)};  // whole seconds count, at least one
  std::chrono::milliseconds deadline{std::chrono::seconds(120)};
};

struct Request {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string user_agent;            // empty: the program's own
  Limits limits;
  // Redirects followed by the client; past them (or with 0) a redirect is
  // the reply, with its target in redirect_url.
  int max_redirects = 0;
  bool https_only = false;
  // Certificate authorities (PEM) trusted beside the system's.
  std::string extra_ca_file;
  std::stop_token stop;
  // Polled with the stop token: true ends the transfer as stopped (a job's
  // cancel flag, for callers that have no token).
  std::function<bool()> stop_when;
};

struct Reply {
  long status = 0;
  // In memory: the whole body. Downloads: an error reply's body only (its
  // first ERROR_BODY_BYTES); a 2xx body is in the file.
  std::string body;
  std::string redirect_url;  // the target of a redirect not followed
  std::uint64_t written = 0;  // bytes written into the file
};

// GET into memory, asking for a compressed reply. A status of 400 or more
// is a reply, not a fault. Throws NetError (too_large past `cap` bytes).
Reply get(Request const& request, std::size_t cap = MAX_REPLY_BYTES);

// Called after each piece of a 2xx body is in the file, with the size the
// server announced (0: none). A failure it throws ends the transfer and is
// thrown again by get_to_file.
using ChunkFn = std::function<void(std::string_view chunk, std::uint64_t announced)>;

// GET into a new file at `dest` (created or emptied; the caller removes it
// on failure). Only a 2xx body is written, nothing of it stays in memory.
// Throws NetError (too_large past `cap` bytes), OSError when the file cannot
// be made or written, or what on_chunk threw.
Reply get_to_file(Request const& request, std::filesystem::path const& dest, ChunkFn const& on_chunk = {},
                  std::uint64_t cap = MAX_FILE_BYTES);

}  // namespace vellomi::net
