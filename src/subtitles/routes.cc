/*
 * Turns the job id in a JSON body into that job's subtitle text. An id that is absent, empty or
 * not a string gets the same 404 as an unknown job, without running the lookup.
 */
#include "subtitles/routes.h"

#include "core/text.h"
#include "subtitles/sub_text.h"

namespace vellomi::subtitles {

RouteReply route_subtext_with(SubtextLookup const& lookup, Json const& body) {
  std::string id;
  if (body.is_object()) {
    auto it = body.find("id");
    if (it != body.end() && it->is_string()) id = it->get<std::string>();
  }
  auto files = id.empty() ? std::nullopt : lookup(id);
  if (!files) return reply_error("그 항목을 찾을 수 없습니다.", 404);
  std::string text = sub_text(*files);
  if (text.empty()) return reply_error("복사할 자막 글이 없습니다.");
  auto chars = cp_length(text);
  return reply_ok({{"text", std::move(text)}, {"chars", chars}});
}

}  // namespace vellomi::subtitles
