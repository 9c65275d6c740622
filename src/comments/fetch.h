#pragma once
// Choosing the collection path: the Data API first when a key is stored
// (exact dates), yt-dlp otherwise or when the API fails (approximate dates).
#include <filesystem>
#include <stop_token>
#include <string>

#include "comments/comment_table.h"
#include "comments/records.h"
#include "comments/ytdlp_comments.h"
#include "platform/process.h"
#include "settings/services.h"

namespace vellomi::comments {

struct FetchResult {
  CommentMeta meta;
  CommentTable rows;
  // The fallback note (if any) and the shortfall note, joined by one space.
  std::string warning;
};

// fetch's named arguments.
struct FetchOptions {
  std::filesystem::path ytdlp;
  std::string api_key;
  std::string order = "top";
  int limit = 500;
  ProgressFn on_progress;
  // Polled between steps and while a Data API request waits; a stop request
  // on the token does the same at once.
  StopFn should_stop;
  std::stop_token stop;
  platform::SpawnOptions popen_kw;
  ProcFn on_proc;
};

// Fails only with the yt-dlp path's failure. The services are the program's
// own: the Data API's address and YouTube's hosts.
FetchResult fetch(settings::Services const& services, std::string const& url, FetchOptions const& options);

}  // namespace vellomi::comments
