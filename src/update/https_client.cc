#include "update/https_client.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <mutex>

#include "core/utf8_path.h"
#include "platform/files.h"
#include "settings/services.h"
#include "update/state.h"

namespace vellomi::update {

namespace {

// Adds the certificates of the file named by the test setting to the
// store that already holds the system's.
CURLcode add_test_authorities(CURL*, void* ssl_ctx, void* file_name) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  std::FILE* f = platform::open_c_file(path_from_utf8(static_cast<char const*>(file_name)), "rb");
  if (!f) return CURLE_SSL_CACERT_BADFILE;
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  bool any = false;
  while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
    any = X509_STORE_add_cert(store, cert) == 1 || any;
    X509_free(cert);
  }
  std::fclose(f);
  return any ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

CurlHandle new_https_handle() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CurlHandle curl(curl_easy_init());
  if (!curl) throw UpdateError("curl_easy_init failed");
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // The services record lives as long as the process, so its text may be handed over.
  std::string const& ca_file = settings::services().update_ca_file;
  if (!ca_file.empty()) {
    // A backend without access to its store takes the file instead of the system's.
    if (curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_test_authorities) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, const_cast<char*>(ca_file.c_str())) != CURLE_OK)
      curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
  }
  return curl;
}

}  // namespace vellomi::update
