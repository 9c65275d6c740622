#pragma once
// Failures thrown inside a module carry a short kind name, so a boundary can
// write them as "{kind}: {detail}".
#include <exception>
#include <stdexcept>
#include <string>

namespace vellomi {

class Error : public std::runtime_error {
 public:
  Error(std::string kind, std::string const& detail)
      : std::runtime_error(detail), kind_(std::move(kind)) {}
  std::string const& kind() const noexcept { return kind_; }

 private:
  std::string kind_;
};

// Bad argument or value in a request or a file.
struct ValueError : Error {
  explicit ValueError(std::string const& d) : Error("ValueError", d) {}
};
// A file-system or network operation failed.
struct OSError : Error {
  explicit OSError(std::string const& d) : Error("OSError", d) {}
};
struct RuntimeError : Error {
  explicit RuntimeError(std::string const& d) : Error("RuntimeError", d) {}
};

// The short name of a failure's kind ("ValueError", "TypeError", "OSError"…).
std::string failure_kind(std::exception const& e);
// "{kind}: {message}" of a failure.
std::string describe_failure(std::exception const& e);
// The same for whatever is being handled right now (call inside catch (...)).
std::string describe_current_failure();

}  // namespace vellomi
