#pragma once
// The records every comment path shares: one row per comment in display
// order, and one meta record describing the video.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace vellomi::comments {

// A failure the paths foresee: its message is one Korean sentence for the user.
struct CommentsError : Error {
  explicit CommentsError(std::string const& message) : Error(Failure::comments, message) {}
};

// A comment row. Default member values are the defaults of every field, so
// `CommentRow{.no = 1, .label = "1"}` fills the rest as the paths expect.
struct CommentRow {
  std::int64_t no = 0;
  std::int64_t sub = 0;
  std::string label;
  std::string author;
  std::string author_id;
  std::string author_url;
  bool is_owner = false;
  bool is_pinned = false;
  bool is_hearted = false;
  std::string text;
  std::int64_t likes = 0;
  std::int64_t replies = 0;
  std::string date;
  bool date_exact = false;
  std::string date_raw;
};

struct CommentMeta {
  std::string video_id;
  std::string title;
  std::string channel;
  std::string channel_id;
  std::int64_t comment_count = 0;
  std::string source;
  bool date_exact = false;
};

using CommentRows = std::vector<CommentRow>;

// Progress reports: a percentage (4 to 82) and a Korean status text.
using ProgressFn = std::function<void(int percent, std::string const& status)>;
// Answers true once the user has asked to cancel.
using StopFn = std::function<bool()>;

// The 11-character video id in an address or text, or "". `short_host` is
// the host of YouTube's short links (the service settings' own).
std::string video_id_of(std::string_view url, std::string_view short_host);

// "%Y-%m-%d %H:%M" (or another strftime format) of Unix seconds in the PC's
// local time zone.
std::string local_time_text(std::int64_t unix_seconds, char const* format = "%Y-%m-%d %H:%M");

}  // namespace vellomi::comments
