#pragma once
// Handing the page address, access token included, to the default browser
// without putting the token on any command line (every account can read the
// process list): the browser opens a small redirect page that only this
// user can read, in a folder only this user can enter.
#include <filesystem>
#include <string>

namespace vellomi::shell {

// The redirect page's text for an address of our own server.
std::string redirect_html(std::string const& page_address);

class RedirectPage {
 public:
  // Writes the page (mode 0600) in a new private folder of the runtime
  // folder. Throws OSError.
  explicit RedirectPage(std::string const& page_address);
  // Removes the page and its folder.
  ~RedirectPage();
  RedirectPage(RedirectPage const&) = delete;
  RedirectPage& operator=(RedirectPage const&) = delete;

  std::filesystem::path const& file() const { return file_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
};

}  // namespace vellomi::shell
