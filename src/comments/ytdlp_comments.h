#pragma once
// Comment collection through yt-dlp: no key and no quota, but only the
// relative times YouTube's pages show, so the dates are approximate days.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comments/comment_table.h"
#include "comments/records.h"
#include "platform/process.h"
#include "settings/services.h"

namespace vellomi::comments {

// Receives the started collector right away, so a cancel can kill it.
using ProcFn = std::function<void(std::shared_ptr<platform::ChildProcess> const&)>;

// One comment as the information file gives it.
struct YtComment {
  std::string id;
  std::string parent;  // "root" or "" for a top-level comment
  std::string author;
  std::string author_id;
  std::string author_url;
  bool author_is_uploader = false;
  bool is_pinned = false;
  bool is_favorited = false;
  std::string text;
  std::int64_t like_count = 0;
  std::int64_t timestamp = 0;  // 0 when missing
  std::string time_text;

  bool is_top() const { return parent.empty() || parent == "root"; }
};

// What the path reads from the information file.
struct InfoFile {
  std::string id;
  std::string title;
  std::string channel;
  std::string uploader;
  std::string channel_id;
  std::int64_t comment_count = 0;
  std::vector<YtComment> comments;
};

// "youtube:comment_sort={new|top};max_comments={limit},all,all,all".
std::string comment_extractor_arg(std::string const& order, int limit);
// The whole argument list, executable first.
std::vector<std::string> ytdlp_comment_args(std::string const& ytdlp, std::string const& url,
                                            std::string const& order, int limit,
                                            std::string const& output_template);

// A progress report for one output line, if the line is one of yt-dlp's count
// lines (the closing count wins when both match).
std::optional<std::pair<int, std::string>> comment_progress(std::string_view line);

// Parses an information file (streaming, so files of hundreds of MB stay
// cheap). Throws Error(Failure::json_decode, …) when it cannot be parsed.
InfoFile read_info_file(std::filesystem::path const& path);

// How the compact reader goes through the comment list: cut into batches of
// about `batch_bytes`, parsed on `parsers` threads (0: a few, as the machine
// allows). The result is the same whatever they are.
struct PooledReadOptions {
  std::size_t batch_bytes = 4u << 20;
  unsigned parsers = 0;
};

// The same file read compactly: the meta members into the InfoFile (its
// comment list left empty), the comments into a pool.
std::pair<InfoFile, PooledComments> read_info_pooled(std::filesystem::path const& path,
                                                     PooledReadOptions const& options = {});

// The meta record of an information file (`url` fills what it lacks; a
// short link there names its video on `short_host`).
CommentMeta meta_of(InfoFile const& info, std::string const& url, std::string_view short_host);

// Regroups every reply under its top-level comment (a reply to a reply sits
// flat in the thread, in file order) and numbers the rows; keeps `limit`
// threads. Comments that fit no thread come last, only when nothing was cut.
CommentRows group_rows(std::vector<YtComment> comments, int limit);

// (meta, rows), or a CommentsError with a Korean sentence. `should_stop` is
// not polled: a cancel kills the process handed to `on_proc`. The services
// name the short-link host an address may use.
std::pair<CommentMeta, CommentRows> fetch_ytdlp(settings::Services const& services, std::string const& url,
                                                std::filesystem::path const& ytdlp,
                                                std::string const& order, int limit,
                                                ProgressFn const& on_progress = {},
                                                StopFn const& should_stop = {},
                                                platform::SpawnOptions const& popen_kw = {},
                                                ProcFn const& on_proc = {});

// fetch_ytdlp with the rows kept compactly: for a million comments, a
// fraction of the memory.
std::pair<CommentMeta, CommentTable> fetch_ytdlp_table(settings::Services const& services, std::string const& url,
                                                       std::filesystem::path const& ytdlp,
                                                       std::string const& order, int limit,
                                                       ProgressFn const& on_progress = {},
                                                       platform::SpawnOptions const& popen_kw = {},
                                                       ProcFn const& on_proc = {});

}  // namespace vellomi::comments
