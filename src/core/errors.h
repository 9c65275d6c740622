#pragma once
// Failures thrown inside a module carry a kind, so a boundary can write them
// as "{kind}: {detail}"; the kind's name is made only there.
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vellomi {

enum class Failure {
  value,         // bad argument or value in a request or a file
  type,          // a value of the wrong type
  key,           // a missing member
  index,         // a position out of range
  os,            // a file-system or network operation failed
  memory,
  runtime,
  http,          // an HTTP error status
  url,           // no connection, or a bad address
  timeout,
  json_decode,   // a reply that is not JSON
  bad_zip_file,
  digest_mismatch,
  comments,      // a comment collection that cannot go on
};

// "ValueError", "TypeError", "OSError", "HTTPError"…
std::string_view failure_name(Failure kind);

class Error : public std::runtime_error {
 public:
  Error(Failure kind, std::string const& detail) : std::runtime_error(detail), kind_(kind) {}
  Failure kind() const noexcept { return kind_; }

 private:
  Failure kind_;
};

struct ValueError : Error {
  explicit ValueError(std::string const& d) : Error(Failure::value, d) {}
};
struct OSError : Error {
  explicit OSError(std::string const& d) : Error(Failure::os, d) {}
};
struct RuntimeError : Error {
  explicit RuntimeError(std::string const& d) : Error(Failure::runtime, d) {}
};

// The kind of a failure, ours or the standard library's.
Failure failure_kind(std::exception const& e);
// "{kind}: {message}" of a failure.
std::string describe_failure(std::exception const& e);
// The same for whatever is being handled right now (call inside catch (...)).
std::string describe_current_failure();

}  // namespace vellomi
