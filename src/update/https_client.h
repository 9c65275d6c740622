#pragma once
// The libcurl handle the update query and the installer download share: https
// only, no redirects followed by libcurl itself, the system's certificate
// authorities plus the test setting `update_ca_file`.
#include <curl/curl.h>

#include <memory>

namespace vellomi::update {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlList = std::unique_ptr<curl_slist, SlistDeleter>;

// A handle with those settings; throws UpdateError when libcurl cannot make one.
CurlHandle new_https_handle();

}  // namespace vellomi::update
