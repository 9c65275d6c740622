/*
 * Sorts a caught exception into a Failure kind and writes it as the kind's name and the message.
 * describe_current_failure rethrows what is being handled to get at its type, then goes through
 * describe_failure, failure_kind and failure_name.
 */
#include "core/errors.h"

#include <filesystem>
#include <new>
#include <system_error>

#include "core/json.h"

namespace vellomi {

std::string_view failure_name(Failure kind) {
  switch (kind) {
    case Failure::value: return "ValueError";
    case Failure::type: return "TypeError";
    case Failure::key: return "KeyError";
    case Failure::index: return "IndexError";
    case Failure::os: return "OSError";
    case Failure::memory: return "MemoryError";
    case Failure::runtime: return "RuntimeError";
    case Failure::http: return "HTTPError";
    case Failure::url: return "URLError";
    case Failure::timeout: return "TimeoutError";
    case Failure::json_decode: return "JSONDecodeError";
    case Failure::bad_zip_file: return "BadZipFile";
    case Failure::digest_mismatch: return "DigestMismatch";
    case Failure::comments: return "CommentsError";
  }
  // Reached only by a value that is none of the enumerators.
  return "RuntimeError";
}

Failure failure_kind(std::exception const& e) {
  if (auto const* own = dynamic_cast<Error const*>(&e)) return own->kind();
  if (dynamic_cast<nlohmann::json::type_error const*>(&e)) return Failure::type;
  if (dynamic_cast<nlohmann::json::out_of_range const*>(&e)) return Failure::key;
  // The base of the library's exceptions, so it must follow the two derived types above, or they
  // would end as value too.
  if (dynamic_cast<nlohmann::json::exception const*>(&e)) return Failure::value;
  if (dynamic_cast<std::filesystem::filesystem_error const*>(&e)) return Failure::os;
  if (dynamic_cast<std::system_error const*>(&e)) return Failure::os;
  if (dynamic_cast<std::bad_alloc const*>(&e)) return Failure::memory;
  // Not related to the JSON out_of_range above: a missing JSON member is a key failure, a bad
  // std::string position an index failure.
  if (dynamic_cast<std::out_of_range const*>(&e)) return Failure::index;
  if (dynamic_cast<std::invalid_argument const*>(&e)) return Failure::value;
  return Failure::runtime;
}

std::string describe_failure(std::exception const& e) {
  return std::string(failure_name(failure_kind(e))) + ": " + e.what();
}

std::string describe_current_failure() {
  try {
    // With no exception being handled, a bare throw ends the program through std::terminate.
    throw;
  } catch (std::exception const& e) {
    return describe_failure(e);
  } catch (...) {
    return "RuntimeError: unknown failure";
  }
}

}  // namespace vellomi
