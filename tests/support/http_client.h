#pragma once
// A blocking HTTP/1.0 client over loopback for tests: sends the request as
// written (raw target, chosen headers) and reads the reply to the end.
#include <map>
#include <string>
#include <utility>

namespace vellomi::testing {

struct HttpReply {
  int status = 0;            // 0 when no status line came back
  std::string status_line;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// Sends raw bytes to 127.0.0.1:port and reads until the server closes.
std::string http_raw(int port, std::string const& request, double timeout_s = 30);

// GET or POST with a Host header of 127.0.0.1:{port} unless one is given in
// `extra_headers` (written "Name: value\r\n" each).
HttpReply http_request(int port, std::string const& method, std::string const& target,
                       std::string const& body = "", std::string const& extra_headers = "",
                       std::string const& content_type = "application/json");

HttpReply parse_http_reply(std::string const& raw);

// The port of an address "http://127.0.0.1:{port}/", or 0.
int port_of_url(std::string const& url);

// A running engine's page address, as the first line of its output gives it:
// "http://127.0.0.1:{port}/#t={token}" (port 0 when the line is not one).
struct PageAddress {
  int port = 0;
  std::string token;
};
PageAddress parse_page_address(std::string const& line);

// The header line that carries an access token.
std::string token_header(std::string const& token);

// One engine's API: every request carries its token.
struct Api {
  int port = 0;
  std::string token;

  Api() = default;
  Api(int p, std::string t) : port(p), token(std::move(t)) {}
  explicit Api(PageAddress const& a) : port(a.port), token(a.token) {}

  HttpReply get(std::string const& target, std::string const& extra_headers = "") const {
    return http_request(port, "GET", target, "", token_header(token) + extra_headers);
  }
  HttpReply post(std::string const& target, std::string const& body = "{}",
                 std::string const& extra_headers = "") const {
    return http_request(port, "POST", target, body, token_header(token) + extra_headers);
  }
};

}  // namespace vellomi::testing
