#pragma once
// Protection of the API key at rest. The user's credential store (Secret
// Service) comes first and the stored form is only a reference to its entry;
// where no Secret Service answers, the key is sealed with AES-256-GCM under a
// per-user key file. The stored form is text for the configuration file.
#include <filesystem>
#include <optional>
#include <string>

namespace vellomi::platform {

inline constexpr char SECRET_SERVICE_PREFIX[] = "secret-service:";  // + entry id
inline constexpr char SEALED_PREFIX[] = "aesgcm:";                  // + base64(nonce, text, tag)

// True when `stored` has one of the protected forms above (anything else is
// a plain value, as older versions wrote it).
bool is_protected_secret(std::string const& stored);

// The stored form of `plain`. `key_file` is where the fallback key lives (32
// random bytes, mode 0600, made on first use). Throws OSError when neither way
// works, for example when the key file can be read by group or others.
std::string protect_secret(std::string const& plain, std::filesystem::path const& key_file);

// The plain value, or nullopt when it cannot be read back (entry gone, store
// unreachable, another user's key file, damaged text, not a protected form).
std::optional<std::string> unprotect_secret(std::string const& stored,
                                            std::filesystem::path const& key_file);

// Removes the credential-store entry a stored form refers to; best effort.
void forget_secret(std::string const& stored);

}  // namespace vellomi::platform
