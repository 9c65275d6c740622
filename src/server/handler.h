#pragma once
// The request handler: Host and Origin guard, the access token, JSON
// replies, the request body, static files and dispatch to the route table.
// One instance serves every request of a server; it holds no per-request
// state. Each request is checked in this order: the method, the Host guard,
// the token on every /api/ path, the content type, the body's size and
// nesting, then the route.
#include <cstddef>
#include <cstdint>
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

inline constexpr char GUARD_REFUSAL[] = "로컬 접속만 허용합니다.";
inline constexpr char TOKEN_REFUSAL[] = "이 프로그램을 실행한 사용자만 사용할 수 있습니다.";
inline constexpr char TOO_LARGE_REFUSAL[] = "요청이 너무 큽니다.";
inline constexpr char LENGTH_REFUSAL[] = "요청 본문의 길이를 알 수 없습니다. Content-Length를 함께 보내 주세요.";
inline constexpr char DEPTH_REFUSAL[] = "요청의 구조가 너무 깊습니다.";

// The header that carries the access token on every /api/ request.
inline constexpr char TOKEN_HEADER[] = "X-Vellomi-Token";

// The host of a Host header without its port; a bracketed IPv6 literal loses its brackets.
std::string host_without_port(std::string_view host);
// The path part of a request target: query and fragment dropped, nothing decoded.
std::string path_part(std::string_view target);
// The query of a request target as a record of texts: "since=5&x=a%20b" gives
// {"since": "5", "x": "a b"}; a name seen twice keeps its first value, a pair
// that is not UTF-8 once decoded is left out. GET routes receive it as their body.
Json query_record(std::string_view target);
// True when the media-type essence (before any parameter) is application/json.
bool is_json_content_type(std::string_view content_type);
// The bytes a Content-Length announces: 0 when it is missing or not a whole
// number (then the body counts as empty), the largest count when it has
// more digits than any count.
std::uint64_t announced_length(std::optional<std::string> const& content_length);
// The request body as a record: the JSON value of the announced length's
// worth of UTF-8 bytes; an empty record when nothing was announced (then
// nothing is read) or when reading, decoding or parsing fails.
Json read_body_record(std::optional<std::string> const& content_length, BodyReader const& read_body);
// True when two secrets are equal, in a time that depends only on their lengths.
bool same_secret(std::string_view a, std::string_view b);

// What the transport does with a request once its head has come.
struct Admission {
  std::optional<HttpReply> refusal;  // the reply, with no body read and no route run
  std::uint64_t body_bytes = 0;      // otherwise: how much body to read before answer()
};

// The help document as a page of its own, for a browser without a desktop
// to open it in.
inline constexpr char HELP_PAGE_PATH[] = "/help";

class Handler {
 public:
  // port: the bound port, for the server's own origins; token: this start's
  // access token; help_file: the help document served at HELP_PAGE_PATH
  // (none when empty).
  Handler(RouteTable routes, std::filesystem::path web_dir, int port, std::string token,
          std::filesystem::path help_file = {});

  // Everything that the head alone decides.
  Admission admit(RequestHead const& head) const;
  // The reply to an admitted request; body: the bytes read, nullopt when
  // reading them failed.
  HttpReply answer(RequestHead const& head, std::optional<std::string> const& body) const;
  // The reply to an admitted GET whose route answers on the server's own
  // thread (see RouteTable::dispatch_at_once); nullopt when answer() must run
  // on a route thread instead.
  std::optional<HttpReply> answer_at_once(RequestHead const& head) const;
  // Both in one, for a caller that holds the whole request.
  HttpReply handle(RequestHead const& head, BodyReader const& read_body) const;

  // The server's plain error reply (unsupported method, invalid HTTP).
  static HttpReply plain_error(int status);

 private:
  bool guard(RequestHead const& head) const;
  bool has_token(RequestHead const& head) const;
  HttpReply do_get(RequestHead const& head) const;
  static HttpReply json(RouteReply const& reply);
  static HttpReply json(RouteReply&& reply);

  RouteTable routes_;
  std::filesystem::path web_dir_;
  std::filesystem::path help_file_;
  int port_;
  std::string token_;
};

}  // namespace vellomi::server
