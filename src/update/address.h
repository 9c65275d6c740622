#pragma once
// Addresses as the update checks read them, and the one host that update
// queries and installer downloads may use.
#include <optional>
#include <string>
#include <string_view>

#include "settings/services.h"

namespace vellomi::update {

struct Address {
  std::string scheme;       // lower case; "" when the text has none
  std::string host;         // lower case, brackets of an IPv6 address removed; "" when none
  std::optional<int> port;  // only when the text names one
};

// nullopt when the text cannot be read as an address at all (an unclosed
// IPv6 bracket, a port that is no number from 0 to 65535). A text without
// "scheme:" has an empty scheme; one without "//" has no host.
std::optional<Address> parse_address(std::string_view text);

// The update server from the service setting `update_base`
// ("https://{host}" or "https://{host}:{port}"); nullopt when the setting is
// empty or is no https address with a host.
std::optional<Address> update_server(settings::Services const& services);
// The setting without a trailing slash, e.g. "https://updates.example".
std::string update_base(settings::Services const& services);

// True when the address is https on exactly the update server's host, and on
// its port (the default one when the setting names none).
bool on_update_server(settings::Services const& services, Address const& a);

}  // namespace vellomi::update
