#pragma once
// The request handler: Host and Origin guard, JSON replies, the request body,
// static files and dispatch to the route table. One instance serves every
// request of a server; it holds no per-request state.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/route.h"
#include "server/http_types.h"
#include "server/route_table.h"

namespace vellomi::server {

inline constexpr std::size_t MAX_HEADER_BYTES = 64 * 1024;
inline constexpr std::size_t MAX_BODY_BYTES = 8 * 1024 * 1024;
inline constexpr double IDLE_TIMEOUT_SECONDS = 30;

inline constexpr char GUARD_REFUSAL[] = "로컬 접속만 허용합니다.";

// The host of a Host header without its port; a bracketed IPv6 literal loses its brackets.
std::string host_without_port(std::string_view host);
// The path part of a request target: query and fragment dropped, nothing decoded.
std::string path_part(std::string_view target);
// True when the media-type essence (before any parameter) is application/json.
bool is_json_content_type(std::string_view content_type);
// The request body as a record: the JSON value of a positive Content-Length's
// worth of UTF-8 bytes; an empty record when the length is missing, not a
// positive whole number or over MAX_BODY_BYTES (then nothing is read), or
// when reading, decoding or parsing fails.
Json read_body_record(std::optional<std::string> const& content_length, BodyReader const& read_body);

class Handler {
 public:
  // port: the bound port, for the server's own origins.
  Handler(RouteTable routes, std::filesystem::path web_dir, int port);

  HttpReply handle(RequestHead const& head, BodyReader const& read_body) const;

  // The server's plain error reply (unsupported method, invalid HTTP).
  static HttpReply plain_error(int status);

 private:
  bool guard(RequestHead const& head) const;
  HttpReply do_get(RequestHead const& head) const;
  HttpReply do_post(RequestHead const& head, BodyReader const& read_body) const;
  static HttpReply json(RouteReply const& reply);

  RouteTable routes_;
  std::filesystem::path web_dir_;
  int port_;
};

}  // namespace vellomi::server
