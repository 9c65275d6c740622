#include "platform/secret_store.h"

#include <windows.h>
#include <dpapi.h>
#include <wincrypt.h>

#include <string_view>

#include "core/errors.h"
#include "platform/windows/wide_text.h"

namespace vellomi::platform {
namespace {

// The key sealed by DPAPI for the signed-in user: only that user, on this
// machine, can open it again. No key file is needed.
constexpr std::string_view DPAPI_PREFIX = "dpapi:";

std::string to_base64(std::string_view bytes) {
  DWORD n = 0;
  auto const* data = reinterpret_cast<BYTE const*>(bytes.data());
  DWORD const flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  if (!::CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &n)) return {};
  std::string out(n, '\0');
  if (!::CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, out.data(), &n)) return {};
  out.resize(n);
  return out;
}

std::optional<std::string> from_base64(std::string_view text) {
  DWORD n = 0;
  if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr,
                              &n, nullptr, nullptr))
    return std::nullopt;
  std::string out(n, '\0');
  if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                              reinterpret_cast<BYTE*>(out.data()), &n, nullptr, nullptr))
    return std::nullopt;
  out.resize(n);
  return out;
}

// Frees what DPAPI hands back on every path.
struct LocalBlob {
  DATA_BLOB blob{};
  ~LocalBlob() {
    if (blob.pbData) {
      ::SecureZeroMemory(blob.pbData, blob.cbData);
      ::LocalFree(blob.pbData);
    }
  }
};

}  // namespace

bool is_protected_secret(std::string const& stored) {
  auto has = [&](std::string_view prefix) { return stored.rfind(prefix, 0) == 0; };
  return has(DPAPI_PREFIX) || has(SECRET_SERVICE_PREFIX) || has(SEALED_PREFIX);
}

std::string protect_secret(std::string const& plain, std::filesystem::path const&) {
  DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  LocalBlob out;
  if (!::CryptProtectData(&in, L"Vellomi", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
    throw OSError("CryptProtectData: " + windows::system_text(::GetLastError()));
  std::string text = to_base64(std::string_view(reinterpret_cast<char*>(out.blob.pbData), out.blob.cbData));
  if (text.empty()) throw OSError("CryptBinaryToString: " + windows::system_text(::GetLastError()));
  return std::string(DPAPI_PREFIX) + text;
}

std::optional<std::string> unprotect_secret(std::string const& stored, std::filesystem::path const&) {
  // The Linux forms cannot be opened here; the user enters the key again.
  if (stored.rfind(DPAPI_PREFIX, 0) != 0) return std::nullopt;
  auto sealed = from_base64(std::string_view(stored).substr(DPAPI_PREFIX.size()));
  if (!sealed || sealed->empty()) return std::nullopt;
  DATA_BLOB in{static_cast<DWORD>(sealed->size()), reinterpret_cast<BYTE*>(sealed->data())};
  LocalBlob out;
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
    return std::nullopt;
  return std::string(reinterpret_cast<char*>(out.blob.pbData), out.blob.cbData);
}

// A DPAPI blob lives only in the configuration file; nothing else to remove.
void forget_secret(std::string const&) {}

}  // namespace vellomi::platform
