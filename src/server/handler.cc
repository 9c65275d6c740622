#include "server/handler.h"

#include <charconv>
#include <fstream>
#include <iterator>

#include "core/text.h"
#include "server/static_files.h"

namespace vellomi::server {

namespace {

bool equals_no_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower_ascii(a) == lower_ascii(b);
}

std::string_view trim_ows(std::string_view s) {
  auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

std::optional<std::string> read_whole(std::filesystem::path const& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

char const* reason_of(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    default: return "Error";
  }
}

}  // namespace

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
      if (rest.empty() || rest.front() == ':') return std::string(host.substr(1, close - 1));
    }
    return std::string(host);
  }
  return std::string(host.substr(0, host.find(':')));
}

std::string path_part(std::string_view target) {
  return std::string(target.substr(0, target.find_first_of("?#")));
}

bool is_json_content_type(std::string_view content_type) {
  auto essence = trim_ows(content_type.substr(0, content_type.find(';')));
  return equals_no_case(essence, "application/json");
}

Json read_body_record(std::optional<std::string> const& content_length, BodyReader const& read_body) {
  if (!content_length) return Json::object();
  std::string_view text = trim_ows(*content_length);
  std::size_t length = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (text.empty() || err != std::errc() || end != text.data() + text.size()) return Json::object();
  if (length == 0 || length > MAX_BODY_BYTES) return Json::object();

  std::optional<std::string> bytes = read_body ? read_body() : std::nullopt;
  if (!bytes || bytes->size() != length || !is_valid_utf8(*bytes)) return Json::object();
  Json value = Json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Json::object();
  return value;
}

Handler::Handler(RouteTable routes, std::filesystem::path web_dir, int port)
    : routes_(std::move(routes)), web_dir_(std::move(web_dir)), port_(port) {}

HttpReply Handler::plain_error(int status) {
  HttpReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  reply.body = std::to_string(status) + " " + reason_of(status) + "\n";
  return reply;
}

HttpReply Handler::json(RouteReply const& reply) {
  HttpReply out;
  out.status = reply.status;
  out.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}};
  out.body = dump_json(reply.body);
  return out;
}

bool Handler::guard(RequestHead const& head) const {
  std::string host = host_without_port(head.header("Host").value_or(""));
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

HttpReply Handler::handle(RequestHead const& head, BodyReader const& read_body) const {
  if (head.method != "GET" && head.method != "POST") return plain_error(501);
  if (!guard(head)) return json(reply_error(GUARD_REFUSAL, 403));
  if (head.method == "GET") return do_get(head);
  return do_post(head, read_body);
}

HttpReply Handler::do_get(RequestHead const& head) const {
  std::string path = path_part(head.target);
  if (routes_.has("GET", path)) return json(routes_.dispatch("GET", path, Json::object()));

  auto file = resolve_static(web_dir_, path);
  std::optional<std::string> bytes = file ? read_whole(*file) : std::nullopt;
  if (!bytes) return json(reply_error("not found", 404));
  HttpReply reply;
  reply.headers = {{"Content-Type", content_type_for(*file)}, {"Cache-Control", "no-store"}};
  reply.body = std::move(*bytes);
  return reply;
}

HttpReply Handler::do_post(RequestHead const& head, BodyReader const& read_body) const {
  // Only a JSON media type: a form or text/plain post from another site needs no preflight.
  if (!is_json_content_type(head.header("Content-Type").value_or("")))
    return json(reply_error("bad content-type", 400));
  std::string path = path_part(head.target);
  Json body = read_body_record(head.header("Content-Length"), read_body);
  return json(routes_.dispatch("POST", path, body));
}

}  // namespace vellomi::server
