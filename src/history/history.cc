#include "history/history.h"

#include <algorithm>
#include <set>

#include "core/json.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "history/sqlite.h"
#include "platform/files.h"
#include "settings/data_files.h"
#include "settings/notices.h"

namespace vellomi::history {
namespace {

namespace fs = std::filesystem;

// The entries as shown, their folded text apart (the narrow table that the
// rare search of punctuation reads through), the trigram index over that
// text for three characters and more, and for one or two the index of every
// such piece of it (no text of its own, no positions: one piece, one lookup).
constexpr char SCHEMA[] = R"(
CREATE TABLE IF NOT EXISTS entries(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  title TEXT NOT NULL,
  url TEXT NOT NULL,
  video TEXT NOT NULL,
  files TEXT NOT NULL,
  ended_at REAL NOT NULL,
  outcome TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS received ON entries(video) WHERE outcome = 'done';
CREATE TABLE IF NOT EXISTS folded(id INTEGER PRIMARY KEY, title TEXT NOT NULL, url TEXT NOT NULL);
CREATE VIRTUAL TABLE IF NOT EXISTS search USING fts5(
  title, url, content='folded', content_rowid='id', tokenize='trigram case_sensitive 1');
CREATE VIRTUAL TABLE IF NOT EXISTS pieces USING fts5(text, content='', detail=none, tokenize='ascii');
)";

// What the "ascii" tokenizer keeps inside a token: letters, digits and
// every character beyond ASCII. Other characters end a token.
bool piece_char(char32_t c) {
  return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Every piece of one or two characters of the texts, as tokens apart.
std::string pieces_of(std::initializer_list<std::string const*> texts) {
  std::set<std::u32string> pieces;
  for (auto const* text : texts) {
    std::u32string cps = to_u32(*text);
    for (std::size_t i = 0; i < cps.size(); ++i) {
      if (!piece_char(cps[i])) continue;
      pieces.insert(cps.substr(i, 1));
      if (i + 1 < cps.size() && piece_char(cps[i + 1])) pieces.insert(cps.substr(i, 2));
    }
  }
  std::string out;
  for (auto const& p : pieces) {
    if (!out.empty()) out += ' ';
    out += from_u32(p);
  }
  return out;
}

bool is_piece(std::string const& text) {
  std::u32string cps = to_u32(text);
  return !cps.empty() && cps.size() <= 2 && std::all_of(cps.begin(), cps.end(), piece_char);
}

constexpr char COLUMNS[] = "id, title, url, files, ended_at, outcome";

// A text kept or shown: valid UTF-8 and no longer than its cap.
std::string kept_text(std::string_view text, std::size_t cap) {
  return cap_bytes(is_valid_utf8(text) ? std::string(text) : utf8_replace_invalid(text), cap);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An address as the screen shows it: percent escapes read as the text they
// stand for, when that text is UTF-8; else the address as it is.
std::string readable_address(std::string const& url) {
  std::string out;
  out.reserve(url.size());
  for (std::size_t i = 0; i < url.size(); ++i) {
    int hi = i + 2 < url.size() && url[i] == '%' ? hex_value(url[i + 1]) : -1;
    int lo = hi >= 0 ? hex_value(url[i + 2]) : -1;
    // Control characters stay escaped: they are no text to look for.
    if (lo >= 0 && hi * 16 + lo >= 0x20) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += url[i];
    }
  }
  return is_valid_utf8(out) ? out : url;
}

Entry read_entry(Statement const& s) {
  Entry e;
  e.id = s.integer(0);
  e.title = s.text(1);
  e.url = s.text(2);
  if (auto files = try_read_json(s.text(3)); files && files->is_array())
    for (auto const& f : *files)
      if (f.is_string()) e.files.push_back(f.get<std::string>());
  e.ended_at = s.real(4);
  e.outcome = s.text(5);
  return e;
}

bool is_outcome(std::string const& text) { return text == "done" || text == "error" || text == "canceled"; }

void insert(Database& db, Entry const& entry, std::string const& video) {
  std::string title = kept_text(entry.title, TITLE_CAP_BYTES);
  std::string url = kept_text(entry.url, URL_CAP_BYTES);
  Json files = Json::array();
  for (auto const& f : entry.files) {
    if (files.size() >= FILES_CAP) break;
    files.push_back(kept_text(f, FILE_CAP_BYTES));
  }
  db.prepare("INSERT INTO entries(title, url, video, files, ended_at, outcome) VALUES(?1, ?2, ?3, ?4, ?5, ?6)")
      .bind(1, title)
      .bind(2, url)
      .bind(3, kept_text(video, URL_CAP_BYTES))
      .bind(4, dump_json(files))
      .bind(5, entry.ended_at)
      .bind(6, is_outcome(entry.outcome) ? entry.outcome : std::string("error"))
      .run();
  std::int64_t id = db.last_insert_id();
  // The address is found as the screen shows it, Korean included.
  std::string ft = fold(title), fu = fold(readable_address(url));
  db.prepare("INSERT INTO folded(id, title, url) VALUES(?1, ?2, ?3)").bind(1, id).bind(2, ft).bind(3, fu).run();
  db.prepare("INSERT INTO search(rowid, title, url) VALUES(?1, ?2, ?3)").bind(1, id).bind(2, ft).bind(3, fu).run();
  db.prepare("INSERT INTO pieces(rowid, text) VALUES(?1, ?2)").bind(1, id).bind(2, pieces_of({&ft, &fu})).run();
}

std::unique_ptr<Database> open_file(fs::path const& file) {
  auto db = std::make_unique<Database>(file);
  // What is forgotten is overwritten, not only unlinked from the file.
  db->exec("PRAGMA secure_delete = ON");
  db->exec(SCHEMA);
  return db;
}

}  // namespace

std::string fold(std::string_view text) { return lower_ascii(text); }

History::History(fs::path file, settings::ScreenNotices& notices, KeyFn key)
    : file_(std::move(file)), key_(std::move(key)) {
  std::error_code ec;
  made_ = !fs::exists(file_, ec);
  // Made empty first with the user's alone as its mode; SQLite gives its
  // journal the mode of the file it belongs to.
  if (made_) platform::write_new_file_durably(file_, "", fs::perms::owner_read | fs::perms::owner_write);
  try {
    db_ = open_file(file_);
  } catch (SqliteError const& e) {
    if (made_ || (e.code != 26 /* SQLITE_NOTADB */ && e.code != 11 /* SQLITE_CORRUPT */)) throw;
    // No history of ours: kept aside for the user, and a new one begins.
    db_.reset();
    fs::path kept = settings::keep_aside(file_);
    notices.post(std::string("기록 파일이 손상되어 따로 보관하고 새로 시작합니다: ") + path_to_utf8(kept));
    platform::write_new_file_durably(file_, "", fs::perms::owner_read | fs::perms::owner_write);
    made_ = true;
    db_ = open_file(file_);
  }
  platform::make_owner_only(file_);
}

History::~History() = default;

std::string History::key_of(std::string const& url) const {
  return key_ ? key_(url) : trim(url);
}

std::int64_t History::add(Entry const& entry) {
  std::string video = key_of(entry.url);
  std::lock_guard<std::mutex> g(mutex_);
  Transaction t(*db_);
  insert(*db_, entry, video);
  std::int64_t id = db_->last_insert_id();
  t.commit();
  made_ = false;
  return id;
}

void History::import_once(std::vector<Entry> const& entries) {
  std::vector<std::string> videos;
  videos.reserve(entries.size());
  for (auto const& e : entries) videos.push_back(key_of(e.url));
  std::lock_guard<std::mutex> g(mutex_);
  if (!made_) return;
  made_ = false;
  Transaction t(*db_);
  for (std::size_t i = 0; i < entries.size(); ++i) insert(*db_, entries[i], videos[i]);
  t.commit();
}

std::vector<Entry> History::search(std::string_view text, int limit) const {
  std::string wanted = fold(kept_text(trim(text), URL_CAP_BYTES));
  limit = std::clamp(limit, 1, MAX_LIMIT);
  std::string sql = std::string("SELECT ") + COLUMNS + " FROM entries ";
  if (wanted.empty()) {
    sql += "ORDER BY id DESC LIMIT ?2";
  } else if (cp_length(wanted) >= 3) {
    // A phrase of the text's trigrams: it matches where the text stands whole.
    sql += "WHERE id IN (SELECT rowid FROM search WHERE search MATCH '\"' || replace(?1, '\"', '\"\"') || '\"' "
           "ORDER BY rowid DESC LIMIT ?2) ORDER BY id DESC";
  } else if (is_piece(wanted)) {
    sql += "WHERE id IN (SELECT rowid FROM pieces WHERE pieces MATCH '\"' || ?1 || '\"' "
           "ORDER BY rowid DESC LIMIT ?2) ORDER BY id DESC";
  } else {
    // Punctuation or a space in one or two characters: the folded text read through.
    sql += "WHERE id IN (SELECT id FROM folded WHERE instr(title, ?1) > 0 OR instr(url, ?1) > 0 "
           "ORDER BY id DESC LIMIT ?2) ORDER BY id DESC";
  }
  std::lock_guard<std::mutex> g(mutex_);
  Statement s = db_->prepare(sql);
  if (!wanted.empty()) s.bind(1, wanted);
  s.bind(2, static_cast<std::int64_t>(limit));
  std::vector<Entry> out;
  while (s.step()) out.push_back(read_entry(s));
  return out;
}

std::optional<Entry> History::get(std::int64_t id) const {
  std::lock_guard<std::mutex> g(mutex_);
  Statement s = db_->prepare(std::string("SELECT ") + COLUMNS + " FROM entries WHERE id = ?1");
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return read_entry(s);
}

bool History::seen(std::string const& url) const {
  std::string video = kept_text(key_of(url), URL_CAP_BYTES);
  std::lock_guard<std::mutex> g(mutex_);
  Statement s = db_->prepare("SELECT 1 FROM entries WHERE video = ?1 AND outcome = 'done' LIMIT 1");
  s.bind(1, video);
  return s.step();
}

std::int64_t History::count() const {
  std::lock_guard<std::mutex> g(mutex_);
  Statement s = db_->prepare("SELECT count(*) FROM entries");
  return s.step() ? s.integer(0) : 0;
}

bool History::remove(std::int64_t id) {
  std::lock_guard<std::mutex> g(mutex_);
  Transaction t(*db_);
  std::string title, url;
  {
    Statement old = db_->prepare("SELECT title, url FROM folded WHERE id = ?1");
    old.bind(1, id);
    if (!old.step()) return false;
    title = old.text(0);
    url = old.text(1);
  }
  // The index takes a row out only when told the text it was given.
  db_->prepare("INSERT INTO search(search, rowid, title, url) VALUES('delete', ?1, ?2, ?3)")
      .bind(1, id)
      .bind(2, title)
      .bind(3, url)
      .run();
  db_->prepare("INSERT INTO pieces(pieces, rowid, text) VALUES('delete', ?1, ?2)")
      .bind(1, id)
      .bind(2, pieces_of({&title, &url}))
      .run();
  db_->prepare("DELETE FROM folded WHERE id = ?1").bind(1, id).run();
  db_->prepare("DELETE FROM entries WHERE id = ?1").bind(1, id).run();
  t.commit();
  return true;
}

void History::clear() {
  std::lock_guard<std::mutex> g(mutex_);
  {
    Transaction t(*db_);
    db_->exec(
        "INSERT INTO search(search) VALUES('delete-all'); INSERT INTO pieces(pieces) VALUES('delete-all'); "
        "DELETE FROM folded; DELETE FROM entries;");
    t.commit();
  }
  // The file gives its pages back, so nothing of the entries stays in it.
  db_->exec("VACUUM");
}

}  // namespace vellomi::history
