// The HTTP request as the server reads and guards it: the bytes go through
// the HTTP library's request parser with the transport's limits, then
// through the handler's admission (method, Host, Origin, token, media type,
// Content-Length, Transfer-Encoding) and answer (body nesting and parsing,
// static files, dispatch). The routes only echo what they get; the static
// folder is the sandbox's own.
#include <utility>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "fuzz_sandbox.h"
#include "server/handler.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using namespace vellomi;

constexpr char TOKEN[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

server::Handler const& handler() {
  static server::Handler h = [] {
    server::RouteTable table;
    table.add("GET", "/api/jobs", [](Json const&) { return reply_ok(); });
    table.add("POST", "/api/echo", [](Json const& body) { return reply_ok({{"got", body}}); });
    auto web = fuzz::sandbox().root() / "web";
    testing::write_file(web / "index.html", "<!doctype html>");
    return server::Handler(std::move(table), web, 8777, TOKEN);
  }();
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(server::MAX_HEADER_BYTES);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  parser.eager(false);
  beast::error_code ec;
  std::size_t used = parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_header_done()) return 0;

  auto const& req = parser.get();
  server::RequestHead head;
  head.method = std::string(req.method_string());
  head.target = std::string(req.target());
  for (auto const& field : req) head.headers.emplace_back(field.name_string(), field.value());

  server::Admission admission = handler().admit(head);
  if (admission.refusal) return 0;
  std::optional<std::string> body;
  if (admission.body_bytes > 0) {
    parser.eager(true);
    parser.put(boost::asio::buffer(data + used, size - used), ec);
    if (!ec && parser.is_done()) body = std::move(parser.get().body());
  }
  server::HttpReply reply = handler().answer(head, body);
  if (reply.status < 100 || reply.status > 599) fuzz::fail("a reply status outside HTTP's range");
  return 0;
}
