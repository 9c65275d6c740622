#pragma once
// The settings sources' readers, and the owner the callers not yet handed
// one still reach.
#include "core/json.h"
#include "settings/folders.h"
#include "settings/services.h"

namespace vellomi::settings {

class ProgramSettings;

// The newest ProgramSettings alive; null when none lives.
ProgramSettings* current_settings();

Folders read_folders();
Services read_services();

}  // namespace vellomi::settings
