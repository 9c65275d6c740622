#pragma once
// Finished downloads, kept in the data folder beyond the job list: what was
// asked (address), what it was (title), what it left (files), when and how
// it ended. Found again by any part of the title or the address, Korean
// included, down to one syllable.
//
// One connection, opened once by the program; every call takes the
// history's own mutex, so request threads and job threads may call at once.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/notices.h"

namespace vellomi::history {

inline constexpr char HISTORY_FILE_NAME[] = "history.sqlite3";
inline constexpr int DEFAULT_LIMIT = 50;
inline constexpr int MAX_LIMIT = 500;
// What the screen says of an address that was received before.
inline constexpr char RECEIVED_TEXT[] = "이미 받은 영상입니다";
// Caps on what one entry keeps of outside text.
inline constexpr std::size_t TITLE_CAP_BYTES = 4096;
inline constexpr std::size_t URL_CAP_BYTES = 8192;
inline constexpr std::size_t FILES_CAP = 256;
inline constexpr std::size_t FILE_CAP_BYTES = 4096;

struct Entry {
  std::int64_t id = 0;  // given by the history; never used again after removal
  std::string title;
  std::string url;
  std::vector<std::string> files;
  double ended_at = 0;  // Unix seconds
  std::string outcome;  // "done", "error" or "canceled"
};

// Who an address is: addresses of one video give the same key.
using KeyFn = std::function<std::string(std::string const& url)>;

class Database;

class History {
 public:
  // Opens the file, making it (the user's alone) when missing. `key` tells
  // which addresses are one video; none: the address itself. A file that is
  // no history is kept aside, `notices` says where, and a new one begins.
  // Throws OSError when the file cannot be opened.
  History(std::filesystem::path file, settings::ScreenNotices& notices, KeyFn key = {});
  ~History();
  History(History const&) = delete;
  History& operator=(History const&) = delete;

  std::filesystem::path const& file() const { return file_; }

  // Keeps one entry (its id is given here) and returns its id.
  std::int64_t add(Entry const& entry);
  // The entries of an older list, oldest first, in one step: only into a
  // history this open made, and only once.
  void import_once(std::vector<Entry> const& entries);

  // Entries whose title or address holds `text` (letters A to Z in either
  // case), newest first, at most `limit` (1 to MAX_LIMIT); an empty text
  // matches every entry.
  std::vector<Entry> search(std::string_view text, int limit = DEFAULT_LIMIT) const;
  std::optional<Entry> get(std::int64_t id) const;
  // True when a download of this video ended "done".
  bool seen(std::string const& url) const;
  std::int64_t count() const;

  // Forgets entries (their files stay). False when no entry has that id.
  bool remove(std::int64_t id);
  void clear();

 private:
  std::string key_of(std::string const& url) const;
  std::filesystem::path file_;
  KeyFn key_;
  bool made_ = false;  // the file was made by this open and nothing imported yet
  mutable std::mutex mutex_;
  std::unique_ptr<Database> db_;
};

// The text the index holds for a title or an address: letters A to Z in
// lower case, everything else as it is.
std::string fold(std::string_view text);

}  // namespace vellomi::history
