/*
 * Translates JSON request bodies into calls on the Manager, and what comes back into replies. The
 * small readers at the top turn a missing or misshapen member into an empty value or a plain no,
 * and each route decides whether that is refused or ignored. A screen polls through route_jobs and
 * can send the version it got back as `since` to be told only of changes. route_download does the
 * most: it checks the request, saves the settings, then queues a job for each address, in that
 * order, so a refused request leaves no job behind.
 */
#include "jobs/routes.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <re2/re2.h>

#include "core/text.h"
#include "core/utf8_path.h"
#include "jobs/command_line.h"
#include "jobs/manager.h"
#include "settings/config.h"
#include "settings/program_settings.h"
#include "tools/records.h"

namespace vellomi::jobs {
namespace {

// Gives "" when the body has no text id, so callers treat a missing id like one that was sent
// empty.
std::string id_of(Json const& body) {
  if (body.is_object()) {
    auto it = body.find("id");
    if (it != body.end() && it->is_string()) return it->get<std::string>();
  }
  return "";
}

bool is_item_list(std::string const& text) {
  // Numbers or ranges split by single commas: "1,3,5-7" fits, while "", "1,,3", "3-" and "1, 3" do
  // not. The pattern is static, so it is compiled once.
  static RE2 const form(R"([0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*)");
  return RE2::FullMatch(text, form);
}

// The member `name` of the body as a record from trimmed address to value.
std::map<std::string, Json> per_address(Json const& body, char const* name) {
  std::map<std::string, Json> out;
  if (!body.is_object()) return out;
  auto it = body.find(name);
  if (it == body.end() || !it->is_object()) return out;
  // The keys get the same trim and with_scheme as the addresses in route_download, otherwise its
  // lookups by address would miss. When two keys become equal this way, emplace keeps the first
  // one met.
  for (auto const& [address, value] : it->items()) out.emplace(with_scheme(trim(address)), value);
  return out;
}

// The body's `cookies`, when present, is one yt-dlp can take.
bool cookies_fit(Json const& body) {
  if (!body.is_object()) return true;
  auto it = body.find("cookies");
  // A null counts as absent, which matches route_retry: it then passes on an empty choice.
  if (it == body.end() || it->is_null()) return true;
  return it->is_string() && is_cookie_choice(it->get_ref<std::string const&>());
}

// The version in `since`: digits only (as the query gives them) or a whole
// number; anything else asks for the whole list.
std::optional<std::uint64_t> since_of(Json const& body) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find("since");
  if (it == body.end()) return std::nullopt;
  // A negative or fractional number is not unsigned; it falls through to the string test and ends
  // as no version.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (!it->is_string()) return std::nullopt;
  auto const& text = it->get_ref<std::string const&>();
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  std::uint64_t value = 0;
  // Digits alone can still overflow: 18446744073709551615 is the largest value taken, and one more
  // makes from_chars report an error, which again asks for the whole list.
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (err != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// The reply is joined as text because the list's parts already are JSON text; parsing them only to
// dump them again would be wasted work on every poll.
RouteReply route_jobs(Manager& m, tools::Records const& records, Json const& body) {
  ListText list = m.list_text(since_of(body));
  std::string maint = dump_json(records.maint_snapshot());
  std::string version = std::to_string(list.version);
  std::string out;
  // The fixed pieces below add up to 59 characters, so 64 covers them and the string need not grow
  // while it is filled.
  out.reserve(64 + version.size() + list.jobs->size() + list.removed.size() + list.order.size() + maint.size());
  out += R"({"ok":true,"version":)";
  out += version;
  out += R"(,"jobs":)";
  out += *list.jobs;
  // The two members go out only with a partial list; their presence tells the reader to merge
  // instead of replace.
  if (list.changes_only) {
    out += R"(,"removed":)";
    out += list.removed;
    out += R"(,"order":)";
    out += list.order;
  }
  out += R"(,"maint":)";
  out += maint;
  out += '}';
  return reply_bytes(std::move(out));
}

RouteReply route_download(Manager& m, Json const& body) {
  std::vector<std::string> urls;
  if (body.is_object()) {
    auto it = body.find("urls");
    if (it != body.end() && it->is_array()) {
      for (auto const& entry : *it) {
        if (!entry.is_string()) continue;
        std::string u = with_scheme(trim(entry.get<std::string>()));
        // Repeats are dropped after normalising, so one address pasted twice gives one job, and
        // the order of the request is kept.
        if (u.empty() || std::find(urls.begin(), urls.end(), u) != urls.end()) continue;
        urls.push_back(u);
      }
    }
  }
  if (urls.empty()) return reply_error("주소가 비어 있습니다.", 400);
  // The request's own members are checked before anything is saved.
  std::string fault;
  // Called for its fault alone. The options the jobs run with are read further down, from the
  // saved record.
  read_options(body, &fault);
  if (fault.empty()) fault = login_settings_fault(body);
  if (!fault.empty()) return reply_error(fault, 400);
  for (auto const& u : urls)
    if (u.size() > MAX_URL_BYTES)
      return reply_error("주소가 너무 깁니다. 영상 주소만 복사해 다시 붙여 넣어 주세요.", 400);
  // The entries chosen of a playlist belong to that address's job alone.
  if (body.is_object())
    if (auto it = body.find("items"); it != body.end() && !it->is_null() && !it->is_object())
      return reply_error(BAD_ITEMS_TEXT, 400);
  auto picked = per_address(body, "items");
  auto totals = per_address(body, "items_total");
  // One malformed entry refuses the whole request, even when its address is not among `urls`.
  for (auto const& [address, value] : picked)
    if (!value.is_string() || !is_item_list(value.get<std::string>()))
      return reply_error(BAD_ITEMS_TEXT, 400);

  Json record;
  try {
    // The first step with a lasting effect; each check that can refuse the request on its own
    // members stands above it.
    record = m.config().save(body.is_object() ? body : Json::object());
  } catch (settings::ConfigRefused const& refused) {
    return refused.reply();  // no job for a folder that cannot be used as given
  }
  // A null or an empty text leaves the record as the save returned it. The body is known to be an
  // object here, since `urls` could not have been filled otherwise.
  for (char const* key : settings::EXTRA_KEYS) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) continue;
    if (it->is_string() && it->get<std::string>().empty()) continue;
    record[key] = *it;
  }
  // The saved `concurrency` counts from this request on.
  if (body.contains("concurrency")) m.set_slots(concurrency_slots(record["concurrency"]));
  // A picked subtitle language and a part belong to a request of one
  // address; with several, every job takes the default choice.
  if (urls.size() == 1)
    for (char const* key : {SUB_LANG_KEY, SECTION_KEY})
      if (auto it = body.find(key); it != body.end() && !it->is_null()) record[key] = *it;
  // One constant record serves all jobs of the request; an address with its own entries or total
  // gets a changed copy below, so its choice cannot leak into the others.
  auto shared = std::make_shared<DownloadOptions const>(read_options(record));
  bool const again = body.is_object() && body.value("again", false) == true;
  Json ids = Json::array();
  Json already = Json::array();
  for (auto const& u : urls) {
    auto own = shared;
    auto items = picked.find(u);
    auto total = totals.find(u);
    // Unlike a bad item list, an unusable total is passed over: 12 is taken, while "12", -1 and
    // 3.5 leave items_total unset.
    bool has_total = total != totals.end() && total->second.is_number_integer() && total->second >= 0;
    if (items != picked.end() || has_total) {
      DownloadOptions copy = *shared;
      if (items != picked.end()) copy.playlist_items = items->second.get<std::string>();
      if (has_total) copy.items_total = total->second.get<long long>();
      own = std::make_shared<DownloadOptions const>(std::move(copy));
    }
    // A video saved before is queued again only when asked for.
    if (!again)
      if (auto saved = m.saved_video(u, *own)) {
        // No job is made for this address. Of three addresses with one saved before, the reply
        // carries two ids and one `already` entry.
        already.push_back({{"url", u}, {"file", path_to_utf8(*saved)}, {"text", ALREADY_SAVED_TEXT}});
        continue;
      }
    ids.push_back(m.add(u, own)->id);
  }
  return reply_ok({{"ids", ids}, {"already", already}});
}

RouteReply route_cancel(Manager& m, Json const& body) {
  // The reply is the same whether or not a job has this id.
  m.cancel(id_of(body));
  return reply_ok();
}

RouteReply route_remove(Manager& m, Json const& body) {
  m.remove(id_of(body));
  return reply_ok();
}

RouteReply route_retry(Manager& m, Json const& body) {
  std::string id = id_of(body);
  // Checked before the retry, so a choice that cannot be used leaves the job as it was.
  if (!cookies_fit(body)) return reply_error(BAD_COOKIES_TEXT, 400);
  std::string cookies;
  if (body.is_object()) {
    auto it = body.find("cookies");
    if (it != body.end() && it->is_string()) cookies = it->get<std::string>();
  }
  switch (m.retry(id, cookies)) {
    case Manager::RetryResult::unknown:
      return reply_error("그 항목을 찾을 수 없습니다.", 404);
    case Manager::RetryResult::active:
      return reply_error("아직 진행 중인 항목입니다. 끝난 뒤에 다시 시도해 주세요.", 409);
    case Manager::RetryResult::queued:
      break;
  }
  return reply_ok({{"id", id}});
}

RouteReply route_retry_interrupted(Manager& m, Json const&) {
  Json ids = Json::array();
  for (auto const& id : m.retry_interrupted()) ids.push_back(id);
  return reply_ok({{"ids", ids}});
}

RouteReply route_clear(Manager& m, Json const&) {
  m.clear_finished();
  return reply_ok();
}

// The returned function holds the Manager by reference and must not outlive it. An unknown id
// gives no value, which differs from the empty list of a job without files; the list is copied
// under the job's guard, as its thread may still be adding to it.
subtitles::SubtextLookup subtext_lookup(Manager& m) {
  return [&m](std::string const& id) -> std::optional<std::vector<std::string>> {
    auto job = m.get(id);
    if (!job) return std::nullopt;
    return job->locked([](Job const& j) { return j.files; });
  };
}

RouteReply route_subtext(Manager& m, Json const& body) {
  return subtitles::route_subtext_with(subtext_lookup(m), body);
}

}  // namespace vellomi::jobs
