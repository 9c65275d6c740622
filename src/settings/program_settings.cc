/*
 * Builds the settings records; folders_ must stay declared before config_, which is built from it.
 */
#include "settings/program_settings.h"

#include "settings/records_internal.h"

namespace vellomi::settings {

ProgramSettings::ProgramSettings() : folders_(read_folders()), services_(read_services()), config_(folders_) {}

ProgramSettings::~ProgramSettings() = default;

}  // namespace vellomi::settings
