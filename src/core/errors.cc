#include "core/errors.h"

#include <filesystem>
#include <new>
#include <system_error>

#include "core/json.h"

namespace vellomi {

std::string failure_kind(std::exception const& e) {
  if (auto const* own = dynamic_cast<Error const*>(&e)) return own->kind();
  if (dynamic_cast<nlohmann::json::type_error const*>(&e)) return "TypeError";
  if (dynamic_cast<nlohmann::json::out_of_range const*>(&e)) return "KeyError";
  if (dynamic_cast<nlohmann::json::exception const*>(&e)) return "ValueError";
  if (dynamic_cast<std::filesystem::filesystem_error const*>(&e)) return "OSError";
  if (dynamic_cast<std::system_error const*>(&e)) return "OSError";
  if (dynamic_cast<std::bad_alloc const*>(&e)) return "MemoryError";
  if (dynamic_cast<std::out_of_range const*>(&e)) return "IndexError";
  if (dynamic_cast<std::invalid_argument const*>(&e)) return "ValueError";
  return "RuntimeError";
}

std::string describe_failure(std::exception const& e) {
  return failure_kind(e) + ": " + e.what();
}

std::string describe_current_failure() {
  try {
    throw;
  } catch (std::exception const& e) {
    return describe_failure(e);
  } catch (...) {
    return "RuntimeError: unknown failure";
  }
}

}  // namespace vellomi
