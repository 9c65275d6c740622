#pragma once
// The two files a user keeps of one video's comments (a workbook for reading,
// sorting and filtering, a text file for copying) and the texts that
// describe a collection.
#include <concepts>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "comments/comment_table.h"
#include "comments/records.h"

namespace vellomi::comments {

// Characters a file name may not hold.
inline constexpr std::string_view BAD_NAME_CHARS = "/:*?\"<>|\\";

inline constexpr char APPROX_NOTE[] =
    "작성일은 근사값입니다 — 유튜브가 \"10개월 전\" 같은 상대 표기만 주기 때문입니다. "
    "분 단위로 정확한 날짜가 필요하면 YouTube Data API 키를 넣어 주세요.";

// Joins parts on one line in both files and in the summary.
inline constexpr char SEP[] = " · ";

// A file-name-safe stem of at most `limit` characters; "댓글" when nothing is left.
std::string safe_name(std::string_view text, std::size_t limit = 90);

// The non-empty texts joined with one space, trimmed.
std::string _join(std::initializer_list<std::string_view> texts);

// A Korean note when fewer comments arrived than expected (or the limit cut
// threads), else "".
std::string shortfall_note(CommentMeta const& meta, CommentRows const& rows, std::int64_t limit);

// "총 {n}건 (원댓글 {t} · 답글 {r}) · 채널 주인 {o}건".
std::string summary_line(CommentMeta const& meta, CommentRows const& rows);

// YouTube's watch page of the video on `watch_host` (the service settings'
// own), or "" without a video id.
std::string _watch_url(CommentMeta const& meta, std::string_view watch_host);

// Both writers create the folder, replace an existing file through a
// temporary name beside it, and return the path. The files name the video's
// watch page on `watch_host`. `collected` is the collection time to print
// ("%Y-%m-%d %H:%M"; now when absent). A file-system failure throws OSError;
// any other failure throws another Error.
std::string write_xlsx(CommentMeta const& meta, std::string_view watch_host, CommentRows const& rows,
                       std::filesystem::path const& path, std::optional<std::string> const& collected = std::nullopt);
std::string write_txt(CommentMeta const& meta, std::string_view watch_host, CommentRows const& rows,
                      std::filesystem::path const& path, std::optional<std::string> const& collected = std::nullopt);
// The same texts and files of compact rows, byte for byte. The overloads
// below are templates only so that a bare `{}` still means CommentRows.
std::string table_shortfall_note(CommentMeta const& meta, CommentTable const& rows, std::int64_t limit);
std::string table_summary_line(CommentMeta const& meta, CommentTable const& rows);
std::string write_table_xlsx(CommentMeta const& meta, std::string_view watch_host, CommentTable const& rows,
                             std::filesystem::path const& path,
                             std::optional<std::string> const& collected = std::nullopt);
std::string write_table_txt(CommentMeta const& meta, std::string_view watch_host, CommentTable const& rows,
                            std::filesystem::path const& path,
                            std::optional<std::string> const& collected = std::nullopt);

template <std::same_as<CommentTable> Table>
std::string shortfall_note(CommentMeta const& meta, Table const& rows, std::int64_t limit) {
  return table_shortfall_note(meta, rows, limit);
}
template <std::same_as<CommentTable> Table>
std::string summary_line(CommentMeta const& meta, Table const& rows) {
  return table_summary_line(meta, rows);
}
template <std::same_as<CommentTable> Table>
std::string write_xlsx(CommentMeta const& meta, std::string_view watch_host, Table const& rows,
                       std::filesystem::path const& path, std::optional<std::string> const& collected = std::nullopt) {
  return write_table_xlsx(meta, watch_host, rows, path, collected);
}
template <std::same_as<CommentTable> Table>
std::string write_txt(CommentMeta const& meta, std::string_view watch_host, Table const& rows,
                      std::filesystem::path const& path, std::optional<std::string> const& collected = std::nullopt) {
  return write_table_txt(meta, watch_host, rows, path, collected);
}

// Where the files of one collection go: the workbook and the text file
// always, the CSV and the page of threads when asked for.
struct CommentFilePaths {
  std::filesystem::path xlsx;
  std::filesystem::path txt;
  std::optional<std::filesystem::path> csv;
  std::optional<std::filesystem::path> html;
};

// The paths written, as text.
struct CommentFilesWritten {
  std::string xlsx;
  std::string txt;
  std::optional<std::string> csv;
  std::optional<std::string> html;
};

// Every file of a collection from the same rows: the workbook on one thread,
// the text file, the CSV (UTF-8 with BOM, CR LF, the workbook's columns,
// RFC 4180 quoting) and the HTML page (threads nested, every text escaped,
// nothing loaded from outside) in one pass on the other. Each file replaces
// its target only once whole. A workbook failure is thrown before a failure
// of the text pass; a file that was finished stays.
CommentFilesWritten write_files(CommentMeta const& meta, std::string_view watch_host, CommentTable const& rows,
                                CommentFilePaths const& paths,
                                std::optional<std::string> const& collected = std::nullopt);

// A cell text that reads back as written: control characters other than tab,
// LF and CR (and U+FFFE, U+FFFF) dropped, a literal "_xHHHH_" escaped as
// "_x005F_xHHHH_", at most 32767 characters.
std::string xlsx_cell_text(std::string_view text);

}  // namespace vellomi::comments
