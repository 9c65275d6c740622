/*
 * Writes a small page that sends the browser on to the address it was given, and keeps it on disk
 * as long as its RedirectPage lives. The object must therefore outlast the browser's reading of
 * the file.
 */
#include "shell/browser_handoff.h"

#include <algorithm>
#include <cctype>

#include "core/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace vellomi::shell {

namespace fs = std::filesystem;

std::string redirect_html(std::string const& page_address) {
  // Our own address: scheme, loopback host, port and hexadecimal token. The
  // check keeps any other text out of the markup and the script.
  bool plain = std::all_of(page_address.begin(), page_address.end(), [](unsigned char c) {
    // Quotes, angle brackets, spaces, '?', '&' and '%' all fail, so the address needs no escaping
    // below.
    return std::isalnum(c) || c == ':' || c == '/' || c == '.' || c == '#' || c == '=' || c == '[' || c == ']';
  });
  if (!plain) throw ValueError("not a page address: " + page_address);
  return "<!doctype html>\n<meta charset=\"utf-8\">\n<title>Vellomi</title>\n"
         "<meta http-equiv=\"refresh\" content=\"0;url=" + page_address + "\">\n"
         "<script>location.replace(\"" + page_address + "\");</script>\n"
         "<a href=\"" + page_address + "\">Vellomi</a>\n";
}

RedirectPage::RedirectPage(std::string const& page_address) {
  // Built first, so a refused address leaves no folder behind.
  std::string html = redirect_html(page_address);
  folder_ = platform::make_private_folder(platform::runtime_dir(), "vellomi-open-");
  file_ = folder_ / "open.html";
  try {
    platform::write_new_file_durably(file_, html, fs::perms::owner_read | fs::perms::owner_write);
  } catch (...) {
    // The destructor does not run when the constructor throws, so the folder is removed here.
    std::error_code ec;
    fs::remove_all(folder_, ec);
    throw;
  }
}

RedirectPage::~RedirectPage() {
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

}  // namespace vellomi::shell
