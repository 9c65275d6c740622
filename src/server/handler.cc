/*
 * Turns a request into a reply without touching a socket: the caller hands in the parsed head and
 * the body bytes. admit() judges the head alone and gives either a refusal or the number of body
 * bytes to read; answer() then runs the route or serves a file. answer_at_once() is a shortcut for
 * GET routes that need no route thread, and handle() chains admit() and answer(). Neither answer
 * function repeats the checks, so admit() must come first. Loop and route threads share one
 * Handler, so a field changed after construction would need a lock.
 */
#include "server/handler.h"

#include <charconv>
#include <limits>
#include <fstream>
#include <iterator>
#include <utility>

#include "core/text.h"
#include "server/static_files.h"

namespace vellomi::server {

namespace {

// ASCII only and independent of the locale; other bytes pass through unchanged.
char lower_of(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Without making lower-case copies: every request looks up several headers.
bool equals_no_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_of(a[i]) != lower_of(b[i])) return false;
  return true;
}

// The result is a view into `s`, so it must not outlive that text. " 12\t" gives first = 1 and
// last = 2, hence "12".
std::string_view trim_ows(std::string_view s) {
  auto first = s.find_first_not_of(" \t");
  // All blanks or empty: without this return, substr would throw on npos.
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

std::optional<std::string> read_whole(std::filesystem::path const& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses keep this from being parsed as a function declaration. An empty file
  // gives an empty string, which do_get serves, unlike nullopt, which becomes a 404.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Fills the text of plain_error's body only; the transport takes the status line's reason from
// Beast. A status not listed, such as the transport's 500, reads "500 Error".
char const* reason_of(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 411: return "Length Required";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    default: return "Error";
  }
}

}  // namespace

// The first match wins when a header is repeated.
std::optional<std::string> RequestHead::header(std::string_view name) const {
  for (auto const& [key, value] : headers) {
    if (equals_no_case(key, name)) return value;
  }
  return std::nullopt;
}

std::string host_without_port(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close != std::string_view::npos) {
      auto rest = host.substr(close + 1);
      // "[::1]:8080" has its bracket at 4, so substr(1, 3) gives "::1". Anything but a port after
      // the bracket returns the text whole, brackets included, which guard() then matches to no
      // local name.
      if (rest.empty() || rest.front() == ':') return std::string(host.substr(1, close - 1));
    }
    return std::string(host);
  }
  return std::string(host.substr(0, host.find(':')));
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a space, "%XX" a byte; a broken escape stays as it is.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, a literal "+"; skipping both digits keeps it from being
      // decoded again as a space.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Json query_record(std::string_view target) {
  Json record = Json::object();
  auto start = target.find('?');
  if (start == std::string_view::npos) return record;
  std::string_view query = target.substr(start + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pairs are skipped: "a=1&&b" gives {"a": "1", "b": ""}, a name without "=" having an
    // empty value.
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string name = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1));
    if (name.empty() || !is_valid_utf8(name) || !is_valid_utf8(value) || record.contains(name)) continue;
    record[name] = value;
  }
  return record;
}

std::string path_part(std::string_view target) {
  return std::string(target.substr(0, target.find_first_of("?#")));
}

bool is_json_content_type(std::string_view content_type) {
  auto essence = trim_ows(content_type.substr(0, content_type.find(';')));
  return equals_no_case(essence, "application/json");
}

std::uint64_t announced_length(std::optional<std::string> const& content_length) {
  if (!content_length) return 0;
  std::string_view text = trim_ows(*content_length);
  std::uint64_t length = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), length);
  // Tested before the range error, so a long run of digits with a letter behind it counts as
  // malformed, not as huge.
  if (text.empty() || end != text.data() + text.size()) return 0;
  // The maximum makes admit() answer 413; a 0 here would let the request through as one with an
  // empty body.
  if (err == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();  // digits, too many
  return err == std::errc() ? length : 0;
}

Json read_body_record(std::optional<std::string> const& content_length, BodyReader const& read_body) {
  std::uint64_t length = announced_length(content_length);
  if (length == 0) return Json::object();
  std::optional<std::string> bytes = read_body ? read_body() : std::nullopt;
  // A body cut short is dropped whole, never parsed in part.
  if (!bytes || bytes->size() != length || !is_valid_utf8(*bytes)) return Json::object();
  Json value = Json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Json::object();
  // Any valid JSON comes back as it is, an array or a number too, not just an object.
  return value;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Gathers every differing bit: 'a' ^ 'b' is 0x61 ^ 0x62 = 0x03, and later equal bytes cannot
  // clear it.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  // Read once through a volatile, so the loop above cannot be cut short.
  volatile unsigned char result = diff;
  return result == 0;
}

Handler::Handler(RouteTable routes, std::filesystem::path web_dir, int port, std::string token,
                 std::filesystem::path help_file)
    : routes_(std::move(routes)),
      web_dir_(std::move(web_dir)),
      help_file_(std::move(help_file)),
      port_(port),
      token_(std::move(token)) {}

HttpReply Handler::plain_error(int status) {
  HttpReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  reply.body = std::to_string(status) + " " + reason_of(status) + "\n";
  return reply;
}

namespace {

HttpReply json_head(int status) {
  HttpReply out;
  out.status = status;
  out.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}};
  return out;
}

}  // namespace

HttpReply Handler::json(RouteReply const& reply) {
  HttpReply out = json_head(reply.status);
  // Ready bytes take precedence over `body`, which is then not serialized.
  out.body = reply.bytes ? *reply.bytes : dump_json(reply.body);
  return out;
}

HttpReply Handler::json(RouteReply&& reply) {
  if (!reply.bytes) return json(std::as_const(reply));
  // Ready bytes (the job list) are handed on, not copied.
  HttpReply out = json_head(reply.status);
  out.body = std::move(*reply.bytes);
  return out;
}

bool Handler::guard(RequestHead const& head) const {
  std::string host = host_without_port(head.header("Host").value_or(""));
  // A foreign domain name that resolves to this machine still arrives in Host, and is refused
  // here. A missing Host reads as "" and is refused as well.
  if (host != "127.0.0.1" && host != "localhost" && host != "::1") return false;
  // A page of another site may send requests here; only our own pages may.
  if (auto origin = head.header("Origin")) {
    std::string const port = std::to_string(port_);
    if (*origin != "http://127.0.0.1:" + port && *origin != "http://localhost:" + port &&
        *origin != "http://[::1]:" + port)
      return false;
  }
  return true;
}

bool Handler::has_token(RequestHead const& head) const {
  auto given = head.header(TOKEN_HEADER);
  // With an empty token_ every /api request is refused; otherwise an empty header would equal it.
  return given && !token_.empty() && same_secret(*given, token_);
}

Admission Handler::admit(RequestHead const& head) const {
  if (head.method != "GET" && head.method != "POST") return {plain_error(501)};
  if (!guard(head)) return {json(reply_error(GUARD_REFUSAL, 403))};
  std::string path = path_part(head.target);
  // Known routes or not: another account learns nothing, not even which exist.
  if ((path == "/api" || path.starts_with("/api/")) && !has_token(head))
    return {json(reply_error(TOKEN_REFUSAL, 403))};
  // A GET is admitted with body_bytes 0, so its body is never read.
  if (head.method == "GET") return {};
  // Only a JSON media type: a form or text/plain post from another site needs no preflight.
  if (!is_json_content_type(head.header("Content-Type").value_or("")))
    return {json(reply_error("bad content-type", 400))};
  // Only Content-Length is measured below, so a chunked body would pass as length 0.
  if (head.header("Transfer-Encoding")) return {json(reply_error(LENGTH_REFUSAL, 411))};
  std::uint64_t length = announced_length(head.header("Content-Length"));
  // Exactly 8388608 bytes are still admitted; 8388609 are not.
  if (length > MAX_BODY_BYTES) return {json(reply_error(TOO_LARGE_REFUSAL, 413))};
  return {std::nullopt, length};
}

HttpReply Handler::answer(RequestHead const& head, std::optional<std::string> const& body) const {
  if (head.method == "GET") return do_get(head);
  if (body && nests_deeper_than(*body)) return json(reply_error(DEPTH_REFUSAL, 400));
  // A nullopt body, from a failed read, reaches the route as an empty record, not as an error.
  Json record = read_body_record(head.header("Content-Length"), [&body] { return body; });
  return json(routes_.dispatch("POST", path_part(head.target), record));
}

std::optional<HttpReply> Handler::answer_at_once(RequestHead const& head) const {
  if (head.method != "GET") return std::nullopt;
  auto reply = routes_.dispatch_at_once("GET", path_part(head.target), query_record(head.target));
  if (!reply) return std::nullopt;
  return json(std::move(*reply));
}

HttpReply Handler::handle(RequestHead const& head, BodyReader const& read_body) const {
  Admission admission = admit(head);
  if (admission.refusal) return std::move(*admission.refusal);
  std::optional<std::string> body;
  // Without a reader the body stays nullopt, and a POST route gets an empty record.
  if (admission.body_bytes > 0 && read_body) body = read_body();
  return answer(head, body);
}

HttpReply Handler::do_get(RequestHead const& head) const {
  std::string path = path_part(head.target);
  // Routes come first, so one registered under a file's path or the help path hides that page.
  if (routes_.has("GET", path)) {
    return json(routes_.dispatch("GET", path, query_record(head.target)));
  }

  std::optional<std::filesystem::path> file;
  if (path == HELP_PAGE_PATH || path == std::string(HELP_PAGE_PATH) + "/") {
    std::error_code ec;
    // The error_code overload does not throw; a missing help file leaves `file` empty and ends in
    // the 404 below.
    if (!help_file_.empty() && std::filesystem::is_regular_file(help_file_, ec)) file = help_file_;
  } else {
    file = resolve_static(web_dir_, path);
  }
  std::optional<std::string> bytes = file ? read_whole(*file) : std::nullopt;
  if (!bytes) return json(reply_error("not found", 404));
  HttpReply reply;
  reply.headers = {{"Content-Type", content_type_for(*file)}, {"Cache-Control", "no-store"}};
  reply.body = std::move(*bytes);
  return reply;
}

}  // namespace vellomi::server
