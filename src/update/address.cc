/*
 * Splits an address text into scheme, host and port, and decides whether it belongs to the
 * configured update server. The setting and a candidate address go through the same parser, so
 * both sides are compared in one lower-cased form. Nothing is kept between calls: update_server
 * parses the setting again each time.
 */
#include "update/address.h"

#include "core/text.h"
#include "settings/services.h"

namespace vellomi::update {

namespace {

bool scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::optional<Address> parse_address(std::string_view text) {
  Address out;
  std::string_view rest = text;
  auto colon = rest.find(':');
  // A colon ends a scheme only when everything before it is a valid scheme: in "//h:8443" the
  // slashes rule that out, and the colon is left for the port.
  if (colon != std::string_view::npos && colon > 0) {
    bool ok = true;
    for (std::size_t i = 0; i < colon; ++i) ok = ok && scheme_char(rest[i], i == 0);
    if (ok) {
      out.scheme = lower_ascii(rest.substr(0, colon));
      rest.remove_prefix(colon + 1);
    }
  }
  if (!rest.starts_with("//")) return out;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view port_text;
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = lower_ascii(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port_text = after.substr(1);
    }
  } else {
    if (authority.find(']') != std::string_view::npos) return std::nullopt;
    auto c = authority.find(':');
    out.host = lower_ascii(authority.substr(0, c));
    if (c != std::string_view::npos) port_text = authority.substr(c + 1);
  }
  if (!port_text.empty()) {
    // At most five digits keeps the sum at 99999 or below, so the int cannot overflow before the
    // range test.
    if (port_text.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + (c - '0');
    }
    if (port > 65535) return std::nullopt;
    out.port = port;
  }
  return out;
}

std::string update_base(settings::Services const& services) {
  std::string base = trim(services.update_base);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::optional<Address> update_server(settings::Services const& services) {
  std::string base = update_base(services);
  if (base.empty()) return std::nullopt;
  auto a = parse_address(base);
  if (!a || a->scheme != "https" || a->host.empty()) return std::nullopt;
  return a;
}

bool on_update_server(settings::Services const& services, Address const& a) {
  auto server = update_server(services);
  if (!server || a.scheme != "https" || a.host != server->host) return false;
  // A missing port equals 443 on either side, so an address that names 443 matches a setting that
  // names none.
  int want = server->port.value_or(443);
  return a.port.value_or(443) == want;
}

}  // namespace vellomi::update
