#pragma once
// The settings sources' readers, for ProgramSettings to read once.
#include "core/json.h"
#include "settings/folders.h"
#include "settings/services.h"

namespace vellomi::settings {

Folders read_folders();
Services read_services();

}  // namespace vellomi::settings
