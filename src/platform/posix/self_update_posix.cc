#include "platform/self_update.h"

#include "platform/detached.h"
#include "core/utf8_path.h"

namespace vellomi::platform {

namespace {

// POSIX sh; the same steps as the Windows helper, paths only from the
// environment. kill -0 also finds a process of this user that has not been
// reaped yet, so the wait ends only when the old program is really gone.
constexpr std::string_view HELPER_SH =
    "#!/bin/sh\n"
    "n=0\n"
    "while kill -0 \"$VELLOMI_PID\" 2>/dev/null; do\n"
    "  n=$((n + 1))\n"
    "  if [ \"$n\" -ge 60 ]; then break; fi\n"
    "  sleep 1\n"
    "done\n"
    "chmod u+x \"$VELLOMI_SETUP\" 2>/dev/null\n"
    "\"$VELLOMI_SETUP\" \"$VELLOMI_DIR\" \"$VELLOMI_LOG\" </dev/null >/dev/null 2>&1\n"
    "\"$VELLOMI_APP\" </dev/null >/dev/null 2>&1 &\n"
    "rm -f \"$VELLOMI_SETUP\"\n"
    "rm -f \"$0\"\n";

}  // namespace

bool has_executable_mark(std::string_view head) {
  return head.starts_with("\x7f" "ELF") || head.starts_with("#!");
}

std::string installer_extension() { return ".run"; }

std::string installer_marker_name() { return ".vellomi-installer"; }

bool updates_through_package_manager() { return true; }

std::string package_marker_name() { return ".vellomi-package"; }

std::string helper_extension() { return ".sh"; }

std::string_view helper_script() { return HELPER_SH; }

void start_helper(std::filesystem::path const& script, std::vector<std::string> const& env_additions) {
  start_detached("/bin/sh", {path_to_utf8(script)}, env_additions);
}

// No signature format for installers here: with a publisher expected, the
// installer is refused.
std::optional<SignatureCommand> signature_command(std::filesystem::path const&) { return std::nullopt; }

}  // namespace vellomi::platform
