/*
 * Decides, step by step, whether an automatic update may run, and words the notices for the cases
 * where the user must act. local_block_reason comes first and needs no network; check then fetches
 * the server's reply, and server_block_reason tests that reply, the first failing test giving the
 * text returned. pending_notice and package_notice read the same kind of reply. The steps share
 * the stored state record, loaded afresh in each function that needs it: "target", "tries", "ts"
 * and "dead" hold back repeated attempts, and "seen" keeps a notice from appearing twice.
 */
#include "update/decision.h"

#include <chrono>
#include <cmath>
#include <system_error>

#include "core/app.h"
#include "core/errors.h"
#include "core/text.h"
#include "net/http.h"
#include "platform/environment.h"
#include "platform/self_update.h"
#include "settings/config.h"
#include "settings/program_settings.h"
#include "settings/services.h"
#include "update/address.h"
#include "update/state.h"

#ifndef VELLOMI_DEVELOPMENT_RUN
// Unless the build sets this to 0, the run counts as a development run, and only a package marker
// beside the program lifts that.
#define VELLOMI_DEVELOPMENT_RUN 1
#endif

namespace vellomi::update {

namespace {

constexpr std::size_t MAX_REPLY = 65536;
// package_update_only recognises this reason by comparing the text, so local_block_reason must
// return this very constant.
constexpr char NOT_INSTALLED_BY_INSTALLER[] = "설치관리자로 설치된 폴더가 아님(수동 설치 필요)";

// As a truth test reads a JSON value: false, null, 0 and "" are false.
bool truthy(Json const& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get<std::string>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return false;
}

// Only a JSON false counts; null, 0 or "" do not, so such a value in auto_update leaves updates
// on.
bool explicitly_false(Json const& v) { return v.is_boolean() && !v.get<bool>(); }

// A "ts" that is no number reads as 0, the start of the clock's epoch, and so as an attempt long
// past.
double number_of(Json const& doc, char const* key) {
  Json const& v = json_member(doc, key);
  return v.is_number() ? v.get<double>() : 0;
}

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// A count stored as 2.0 is shown as "2", where std::to_string on the double would give "2.000000".
std::string tries_text(Json const& v) {
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number()) return std::to_string(static_cast<long long>(v.get<double>()));
  return "0";
}

bool is_hash(std::string const& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Json query(settings::Services const& services, double timeout) {
  if (!update_server(services)) throw UpdateError("업데이트 서버가 설정되지 않음");
  net::Request request;
  request.url = update_base(services) + "/check?v=" + percent_encode(APP_VERSION, PercentStyle::query);
  request.headers = {"Accept: application/json"};
  auto const limit = std::chrono::milliseconds(static_cast<long long>(timeout * 1000));
  // The same limit bounds connecting, reading and the whole transfer: a timeout of 2.5 gives 2500
  // ms for each.
  request.limits = {limit, limit, limit};
  request.https_only = true;
  // Redirects are not followed: the query has one address.
  request.max_redirects = 0;
  request.extra_ca_file = services.update_ca_file;
  net::Reply reply = net::get(request, MAX_REPLY);
  // With redirects off, a 3xx answer lands here as a failure too.
  if (reply.status < 200 || reply.status >= 300) throw Error(Failure::http, "HTTP Error " + std::to_string(reply.status));
  Json doc = read_json(utf8_replace_invalid(reply.body));
  return doc.is_object() ? doc : Json::object();
}

}  // namespace

Installation this_installation(settings::Folders const& folders) { return installation_in(folders.app_dir); }

Installation installation_in(std::filesystem::path const& folder) {
  std::string const packaged = platform::package_marker_name();
  std::error_code ec;
  bool const marked = !packaged.empty() && std::filesystem::is_regular_file(folder / packaged, ec);
  return {VELLOMI_DEVELOPMENT_RUN != 0 && !marked, folder};
}

std::optional<std::string> local_block_reason(settings::ProgramSettings& settings, std::optional<bool> only_instance) {
  return local_block_reason(settings, only_instance, this_installation(settings.folders()));
}

// The order matters to callers: the installer-marker reason is given only after the environment,
// development, configuration and single-instance checks have passed, and before the dead state and
// the server setting are looked at.
std::optional<std::string> local_block_reason(settings::ProgramSettings& settings, std::optional<bool> only_instance,
                                              Installation const& where) {
  if (platform::environment_value(AUTOUPDATE_ENV) == "1") return "환경변수 VELLOMI_NO_AUTOUPDATE=1 로 꺼짐";
  if (where.development_run) return "개발 실행(설치 파일로 설치한 프로그램이 아님)";
  Json config = settings.config().load();
  if (explicitly_false(json_member(config, "auto_update"))) return "설정에서 꺼짐(config.json auto_update=false)";
  // An unknown flag (nullopt) blocks just like false.
  if (only_instance != true) return "다른 Vellomi가 실행 중이거나 확인 불가";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(where.folder / platform::installer_marker_name(), ec))
    return NOT_INSTALLED_BY_INSTALLER;
  // No reply has named a target yet, so "dead" is read without comparing versions.
  if (truthy(json_member(load_state(settings.folders()), "dead"))) return "이 버전은 이미 실패로 확정됨(수동 설치 필요)";
  // Without a server to ask there is nothing to query.
  if (!update_server(settings.services())) return "업데이트 서버가 설정되지 않음";
  return std::nullopt;
}

Json check(settings::ProgramSettings const& settings, double timeout) {
  try {
    return query(settings.services(), timeout > 0 ? timeout : CHECK_TIMEOUT);
  } catch (...) {
    log(settings.folders(), "서버 질의 실패: " + describe_current_failure());
    return Json::object();
  }
}

std::string sha_of(Json const& reply) {
  std::string sha = json_text(reply, "sha256");
  if (sha.empty()) sha = json_text(reply, "update_sha256");
  return lower_ascii(trim(sha));
}

std::optional<std::string> server_block_reason(settings::ProgramSettings const& settings, Json const& reply) {
  std::string target = trim(json_text(reply, "latest_version"));
  std::string url = trim(json_text(reply, "download"));
  if (!truthy(json_member(reply, "update_available"))) return "서버가 업데이트 대상이 아니라고 답함";
  if (explicitly_false(json_member(reply, "auto_update_allowed"))) return "이번 회차는 수동 설치 대상 — 서버 지정";
  if (target.empty()) return "서버가 대상 버전을 안 줌";
  // Strictly older is required: the same version is refused as well as an older target.
  if (!ver_lt(APP_VERSION, target))
    return std::string("이미 v") + APP_VERSION + " (대상 " + target + ") — 다운그레이드 금지";
  if (url.empty()) return "다운로드 주소 없음";
  auto address = parse_address(url);
  if (!address) return "다운로드 주소를 해석할 수 없음";
  if (address->scheme != "https")
    return "다운로드 주소가 https 가 아님(" + (address->scheme.empty() ? std::string("?") : address->scheme) + ")";
  if (!on_update_server(settings.services(), *address))
    return "허용되지 않은 다운로드 호스트(" + (address->host.empty() ? std::string("?") : address->host) + ")";
  if (!is_hash(sha_of(reply))) return "무결성 해시가 없거나 형식이 틀림 — 자동 실행 불가";
  auto const& folders = settings.folders();
  Json state = load_state(folders);
  // Tries, cooldown and the dead mark count only for the target they were recorded for; a
  // different target starts without them.
  if (json_text(state, "target") == target) {
    if (truthy(json_member(state, "dead"))) return "이 버전은 이미 실패로 확정됨(수동 설치 필요)";
    Json const& tries = json_member(state, "tries");
    if (tries.is_number() && tries.get<double>() >= MAX_UPDATE_TRIES) {
      state["dead"] = true;
      state["notify"] = true;
      // Saved at once: pending_notice reloads the record and needs "dead" with this target, and a
      // later local_block_reason stops on it before any query.
      save_state(folders, state);
      log(folders, "자동 해제 — target=" + target + " 를 " + tries_text(tries) + "회 시도했으나 버전이 안 올라감");
      return "같은 버전 " + tries_text(tries) + "회 실패 — 자동 해제";
    }
    if (now_seconds() - number_of(state, "ts") < UPDATE_COOLDOWN) return "직전 시도 후 쿨다운 중";
  }
  return std::nullopt;
}

std::string manual_url(settings::Services const& services, Json const& reply) {
  std::string url = trim(json_text(reply, "download"));
  if (!url.empty()) return url;
  return update_base(services) + "/dl/vellomi_setup.exe";
}

namespace {

// The target when a notice about it is due (newer than this version, not yet
// shown); marks it shown.
std::optional<std::string> notice_target(settings::Folders const& folders, Json const& reply, Json& state) {
  std::string target = trim(json_text(reply, "latest_version"));
  if (target.empty() || !ver_lt(APP_VERSION, target)) return std::nullopt;
  if (json_text(state, "seen") == target) return std::nullopt;
  // Both notice functions share this mark. With "seen" at 1.3, target 1.3 stays silent while a
  // newer 1.4 is announced. The caller's whole record is saved, so its other members survive.
  state["seen"] = target;
  save_state(folders, state);
  return target;
}

std::string with_notice(std::string text, Json const& reply) {
  std::string extra = trim(json_text(reply, "notice"));
  if (!extra.empty()) text += "\n\n" + extra;
  return text;
}

}  // namespace

// The server setting is tested here because local_block_reason returned the marker reason before
// reaching its own test of it.
bool package_update_only(settings::Services const& services, std::string const& reason) {
  return reason == NOT_INSTALLED_BY_INSTALLER && platform::updates_through_package_manager() &&
         update_server(services);
}

std::optional<std::string> package_notice(settings::Folders const& folders, Json const& reply) {
  if (!truthy(json_member(reply, "update_available"))) return std::nullopt;
  Json state = load_state(folders);
  auto target = notice_target(folders, reply, state);
  if (!target) return std::nullopt;
  // The installer's address is of no use here: the package manager updates.
  return with_notice("새 버전 v" + *target + " 이(가) 나왔습니다.\n패키지 관리자로 업데이트해 주세요.", reply);
}

std::optional<std::string> pending_notice(settings::ProgramSettings const& settings, Json const& reply) {
  std::string target = trim(json_text(reply, "latest_version"));
  Json state = load_state(settings.folders());
  // The dead mark must belong to the offered target; one left from another version raises no
  // notice by itself.
  bool dead = truthy(json_member(state, "dead")) && json_text(state, "target") == target;
  bool manual = truthy(json_member(reply, "update_available")) && explicitly_false(json_member(reply, "auto_update_allowed"));
  if (!dead && !manual) return std::nullopt;
  // Called last, since it marks the target as seen: an earlier call would use up the notice for a
  // reply that needs none.
  if (!notice_target(settings.folders(), reply, state)) return std::nullopt;
  std::string head = dead ? "새 버전 v" + target + " 을(를) 두 번 받지 못해 자동 설치를 껐습니다.\n직접 받아 설치해 주세요."
                          : "새 버전 v" + target + " 이(가) 나왔습니다.\n자동 설치가 꺼져 있어 직접 받으셔야 합니다.";
  return with_notice(head + "\n\n받는 곳: " + manual_url(settings.services(), reply), reply);
}

}  // namespace vellomi::update
