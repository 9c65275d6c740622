#pragma once
// What the main window's web view may do on its own: it shows the app's page
// and nothing else. Plain functions, shared by every window backend.
#include <string>
#include <string_view>
#include <vector>

namespace vellomi::platform {

enum class NavigationChoice {
  stay,          // the app's own page: let the web view load it
  open_outside,  // a web address the user chose: the default browser shows it
  refuse,        // anything else (a dropped file, a script, data:, about:)
};

// "scheme://host:port" of an http(s) address, scheme and host in lower case
// and the port always written; "" for anything else (or a malformed address).
std::string origin_of(std::string_view address);

// app_address is any address of the app's page (its origin is taken from it);
// user_initiated is true only for a link the user clicked.
NavigationChoice decide_navigation(std::string_view app_address, std::string_view target, bool user_initiated);

enum class EditAction { cut, copy, paste, select_all };

struct MenuEntry {
  EditAction action;
  std::string label;
  bool operator==(MenuEntry const&) const = default;
};

// The window's title while the page shows page_title: the page may put
// something before the program's own title ("42% · Vellomi v4.5.2"); any
// other title (none yet, or the page's placeholder) leaves base_title.
std::string window_title_for(std::string_view base_title, std::string_view page_title);

// The context menu in place of the web view's own (which offers going back
// and reloading): only the edits that fit where the user clicked, in Korean;
// empty means no menu at all.
std::vector<MenuEntry> context_menu_entries(bool editable, bool has_selection);

}  // namespace vellomi::platform
