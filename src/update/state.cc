/*
 * Keeps the self-update's memory in the data folder: a JSON record of the last target with its
 * number of tries, and a text log. note_attempt() loads the record, counts the try and saves it;
 * clear_state_if_done() compares the recorded target with the running version and drops the record
 * once that is reached. Loading, saving and logging swallow their exceptions, so an unusable data
 * folder does not stop the caller there.
 */
#include "update/state.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <system_error>

#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/file_conventions.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "settings/files.h"
#include "settings/folders.h"

namespace vellomi::update {

namespace {

// A missing or non-numeric "tries" counts as 0, so the next attempt at the same target is recorded
// as the first.
long tries_of(Json const& record) {
  auto it = record.find("tries");
  return it != record.end() && it->is_number() ? it->get<long>() : 0;
}

// One piece of a version: an optional sign, then the leading digits.
long piece_value(std::string_view piece) {
  std::string p = trim_left(piece);
  std::size_t i = 0;
  bool negative = false;
  if (i < p.size() && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
  long value = 0;
  bool any = false;
  // Stops at the first non-digit: "0-beta" gives 0 and "12rc3" gives 12, while "beta" has no digit
  // and gives 0. Once saturated, the value stays at the maximum, which can still be negated.
  for (; i < p.size() && p[i] >= '0' && p[i] <= '9'; ++i) {
    any = true;
    long digit = p[i] - '0';
    // Absurd lengths saturate.
    value = value > (std::numeric_limits<long>::max() - digit) / 10 ? std::numeric_limits<long>::max()
                                                                     : value * 10 + digit;
  }
  if (!any) return 0;
  return negative ? -value : value;
}

}  // namespace

std::filesystem::path state_path(settings::Folders const& folders) { return folders.data_dir / ".update"; }
std::filesystem::path update_log(settings::Folders const& folders) { return folders.data_dir / "update.log"; }
std::filesystem::path setup_log(settings::Folders const& folders) { return folders.data_dir / "setup.log"; }

void log(settings::Folders const& folders, std::string_view message) {
  try {
    auto now = static_cast<std::int64_t>(now_seconds());
    std::string line = platform::local_time_text(now, "%Y-%m-%d %H:%M:%S");
    line += "  ";
    line += message;
    line += platform::text_line_end();
    std::error_code ec;
    std::filesystem::path const file = update_log(folders);
    std::filesystem::create_directories(file.parent_path(), ec);
    // Binary append keeps the C library from translating the line end that was already added.
    std::FILE* f = platform::open_c_file(file, "ab");
    if (!f) return;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  } catch (...) {
  }
}

std::vector<long> ver_tuple(std::string_view v) {
  std::string text = trim(v);
  if (text.empty()) text = "0";
  std::vector<long> out;
  for (auto const& piece : split(text, ".")) out.push_back(piece_value(piece));
  return out;
}

bool ver_lt(std::string_view a, std::string_view b) {
  auto x = ver_tuple(a);
  auto y = ver_tuple(b);
  std::size_t n = std::max(x.size(), y.size());
  // Without the padding a vector that is a prefix of the other would sort lower, and "3.0" would
  // be below "3.0.0". The pieces compare as numbers, so 4.9 is below 4.10.
  x.resize(n, 0);
  y.resize(n, 0);
  return x < y;
}

Json load_state(settings::Folders const& folders) {
  try {
    auto bytes = settings::read_file_bytes(state_path(folders));
    if (!bytes) return Json::object();
    auto record = try_read_json(*bytes);
    if (!record || !record->is_object()) return Json::object();
    return *record;
  } catch (...) {
    return Json::object();
  }
}

void save_state(settings::Folders const& folders, Json const& state) {
  try {
    std::filesystem::path const file = state_path(folders);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // Invalid UTF-8 is replaced; under the strict handler dump() would throw and the record would
    // not be saved.
    settings::write_file_atomic(file, state.dump(-1, ' ', false, Json::error_handler_t::replace));
  } catch (...) {
  }
}

Json note_attempt(settings::Folders const& folders, std::string const& target) {
  Json state = load_state(folders);
  Json record;
  if (json_text(state, "target") == target) {
    record = state;
    record["tries"] = tries_of(state) + 1;
  } else {
    // A new target starts again at one try and keeps only "seen": {target 4.6.0, tries 2, seen S}
    // becomes {target 4.7.0, tries 1, seen S} plus a new "ts".
    record = Json::object();
    record["target"] = target;
    record["tries"] = 1;
    std::string seen = json_text(state, "seen");
    if (!seen.empty()) record["seen"] = seen;
  }
  record["ts"] = now_seconds();
  save_state(folders, record);
  log(folders, "설치 시도 target=" + target + " tries=" + std::to_string(tries_of(record)));
  return record;
}

bool clear_state_if_done(settings::Folders const& folders) {
  Json state = load_state(folders);
  std::string target = json_text(state, "target");
  if (target.empty() || ver_lt(APP_VERSION, target)) return false;
  log(folders, std::string("설치 성공 확인 — 현재 v") + APP_VERSION + " (대상 " + target + "), 기록 삭제");
  std::error_code ec;
  std::filesystem::remove(state_path(folders), ec);
  // When the file cannot be deleted, an empty record replaces it, so that the next start finds no
  // target and does not report the same success again.
  if (ec) save_state(folders, Json::object());
  return true;
}

}  // namespace vellomi::update
