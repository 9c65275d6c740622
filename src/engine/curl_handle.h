#pragma once
// One libcurl easy handle for the engine's requests, with the library's
// global set-up done once per process.
#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace vellomi::engine {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// A new handle, or null when libcurl cannot make one.
inline CurlHandle new_curl_handle() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return CurlHandle(curl_easy_init());
}

}  // namespace vellomi::engine
