#pragma once
// How the automatic engine update of job recovery ended.
#include <string_view>

namespace vellomi::engine {

enum class EngineUpdate {
  none,     // not run, or left because the job was canceled first
  updated,  // a newer engine is in place
  same,     // the engine was already the newest
  failed,
};

// "", "updated", "same" or "failed".
constexpr std::string_view engine_update_name(EngineUpdate result) {
  switch (result) {
    case EngineUpdate::updated: return "updated";
    case EngineUpdate::same: return "same";
    case EngineUpdate::failed: return "failed";
    case EngineUpdate::none: break;
  }
  return "";
}

}  // namespace vellomi::engine
