/*
 * Tries the Data API when both a key and a video id are at hand; otherwise, or when that attempt
 * throws, collects with yt-dlp, and `note` carries the reason for the fallback into the warning.
 */
#include "comments/fetch.h"

#include "comments/comment_files.h"
#include "comments/data_api.h"
#include "core/text.h"

namespace vellomi::comments {

FetchResult fetch(settings::Services const& services, std::string const& url, FetchOptions const& options) {
  std::string const key = trim(options.api_key);
  std::string const vid = video_id_of(url, services.youtube_short_host);
  // Zero or a negative limit becomes 1 for both paths and for the shortfall check.
  int const limit = std::max(1, options.limit);
  std::string note;
  if (!key.empty() && !vid.empty()) {
    try {
      auto [meta, rows] = fetch_api(services, vid, key, options.order, limit, options.on_progress,
                                     options.should_stop, options.stop);
      // Worked out before the moves below empty meta and rows.
      std::string warning = shortfall_note(meta, rows, limit);
      return {std::move(meta), CommentTable(std::move(rows)), std::move(warning)};
    } catch (std::exception const& e) {
      note = "정확한 작성일을 쓰지 못했습니다 — " + std::string(e.what()) + " 대신 근사 날짜로 받았습니다.";
    }
  } else if (!key.empty()) {
    note = "주소에서 영상 아이디를 못 읽어 근사 날짜로 받았습니다.";
  }
  auto [meta, rows] = fetch_ytdlp_table(services, url, options.ytdlp, options.order, limit, options.on_progress,
                                        options.popen_kw, options.on_proc);
  std::string warning = _join({note, shortfall_note(meta, rows, limit)});
  return {std::move(meta), std::move(rows), std::move(warning)};
}

}  // namespace vellomi::comments
