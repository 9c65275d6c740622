/*
 * Writes a set of comments out as an Excel workbook, a plain text file, a CSV file and an HTML
 * page. Rows arrive as CommentRows or as a CommentTable; fill turns each one into a RowView, so
 * every writer below is one template over both kinds. Each output goes to a temporary file first
 * and is committed only once it has been written and closed. The workbook runs on a thread of its
 * own, while the text formats share a single walk over the rows. Failures are thrown as
 * exceptions, carried across threads where needed.
 */
#include "comments/comment_files.h"

#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include "core/clock.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "settings/files.h"

namespace vellomi::comments {

namespace fs = std::filesystem;

namespace {

std::string now_text() { return local_time_text(static_cast<std::int64_t>(now_seconds())); }

// The error number is a parameter, so the caller decides when errno is read, before later calls
// can change it.
std::string os_text(fs::path const& path, int err) {
  return std::string(std::strerror(err)) + ": '" + path_to_utf8(path) + "'";
}

// The folder a file goes into, made when missing.
void make_parent(fs::path const& target) {
  fs::path folder = target.parent_path();
  // A bare file name has no parent part, so there is no folder to make.
  if (folder.empty()) return;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw OSError(ec.message() + ": '" + path_to_utf8(folder) + "'");
}

// Rows as the user's eye walks them: kind of the row for column B.
char const* kind_of(RowView const& row) {
  // The pin is tested first, so a pinned row gets that label whatever its sub is.
  if (row.is_pinned) return "📌 고정";
  if (row.sub != 0) return "└ 답글";
  return "원댓글";
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// Works on code points, so limit counts characters rather than UTF-8 bytes and the cut cannot
// split one. Characters are replaced first, then spaces and dots come off the ends, then the
// length is cut. A text with nothing left, such as "...", becomes "댓글", so the result is never
// empty.
std::string safe_name(std::string_view text, std::size_t limit) {
  std::u32string chars = to_u32(text);
  for (char32_t& c : chars) {
    // The c < 128 test has to come before the cast: U+012F cut down to one byte would be 0x2F, a
    // slash, and a harmless letter would be replaced.
    if (c < 32 || (c < 128 && BAD_NAME_CHARS.find(static_cast<char>(c)) != std::string_view::npos)) c = U'_';
  }
  std::string s = trim(from_u32(chars));
  std::size_t first = s.find_first_not_of('.');
  // For "..ab." first is 2 and the last other character is at 3, so the length is 3 - 2 + 1 = 2
  // and "ab" stays. The test for npos covers a text of dots alone.
  s = first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of('.') - first + 1);
  chars = to_u32(s);
  if (chars.size() > limit) chars.resize(limit);
  // The cut can fall just after a space, so the end is trimmed a second time.
  s = trim(from_u32(chars));
  return s.empty() ? "댓글" : s;
}

// Empty texts are skipped before the space is added, so "a", "", "b" gives "a b" with a single
// space.
std::string _join(std::initializer_list<std::string_view> texts) {
  std::string out;
  for (auto t : texts) {
    if (t.empty()) continue;
    if (!out.empty()) out += ' ';
    out += t;
  }
  return trim(out);
}

namespace {

// The counts of a set of rows the texts below need.
struct RowCounts {
  // tops are the rows whose sub is 0; replies are not stored, since they are rows minus tops.
  std::int64_t rows = 0, tops = 0, owners = 0;
};

RowCounts counts_of(CommentRows const& rows) {
  RowCounts c;
  c.rows = static_cast<std::int64_t>(rows.size());
  for (auto const& r : rows) {
    c.tops += r.sub == 0;
    c.owners += r.is_owner;
  }
  return c;
}

// The table supplies its own totals, so this overload needs no walk over the rows.
RowCounts counts_of(CommentTable const& table) {
  return {static_cast<std::int64_t>(table.size()), table.tops(), table.owners()};
}

// Returns an empty text when there is nothing to tell. The limit is tested first, because reaching
// it already explains why comments are missing. Otherwise the gap must be at least one comment and
// at least 2% of the displayed count: with 1000 displayed, 981 rows (19 missing) say nothing and
// 980 (20 missing) give the note; with 30 displayed, one missing is enough.
std::string shortfall_text(CommentMeta const& meta, RowCounts const& counts, std::int64_t limit) {
  std::int64_t const tops = counts.tops;
  if (tops >= limit) return "설정한 상한에 걸려 원댓글 " + std::to_string(tops) + "개까지만 받았습니다.";
  std::int64_t const expect = meta.comment_count;
  // Without a positive displayed count there is nothing to compare against.
  if (expect <= 0) return "";
  std::int64_t const n = counts.rows;
  std::int64_t const miss = expect - n;
  if (miss >= 1 && static_cast<double>(miss) >= std::max(1.0, static_cast<double>(expect) * 0.02))
    return "유튜브가 표시하는 " + std::to_string(expect) + "건 중 " + std::to_string(n) + "건을 받았습니다(" +
           std::to_string(miss) +
           "건 모자랍니다). 삭제·숨김 댓글이 섞여 있으면 정상이지만, 잠시 뒤 다시 받으면 채워지는 경우도 "
           "있습니다.";
  return "";
}

std::string summary_text(RowCounts const& counts) {
  std::int64_t const n = counts.rows, t = counts.tops, o = counts.owners;
  return "총 " + std::to_string(n) + "건 (원댓글 " + std::to_string(t) + " · 답글 " + std::to_string(n - t) +
         ") · 채널 주인 " + std::to_string(o) + "건";
}

}  // namespace

std::string shortfall_note(CommentMeta const& meta, CommentRows const& rows, std::int64_t limit) {
  return shortfall_text(meta, counts_of(rows), limit);
}
std::string table_shortfall_note(CommentMeta const& meta, CommentTable const& rows, std::int64_t limit) {
  return shortfall_text(meta, counts_of(rows), limit);
}
std::string summary_line(CommentMeta const&, CommentRows const& rows) {
  return summary_text(counts_of(rows));
}
std::string table_summary_line(CommentMeta const&, CommentTable const& rows) {
  return summary_text(counts_of(rows));
}

// An empty video id gives an empty address, which the head lines of the outputs then leave out.
std::string _watch_url(CommentMeta const& meta, std::string_view watch_host) {
  if (meta.video_id.empty()) return "";
  return "https://" + std::string(watch_host) + "/watch?v=" + meta.video_id;
}

namespace {

constexpr std::size_t MAX_CELL_CHARS = 32767;  // the most one cell holds

// No copy is made of a text that goes in as it is.
bool cell_ready(std::string_view text) { return xlsx_cell_ready(text); }

}  // namespace

// A text that needs no change is returned as it is. Otherwise forbidden characters are dropped,
// sequences the reader would decode are escaped, and the result is cut to the cell limit. The cut
// comes last because escaping makes the text longer.
std::string xlsx_cell_text(std::string_view text) {
  constexpr std::size_t MAX_CHARS = MAX_CELL_CHARS;
  if (cell_ready(text)) return std::string(text);

  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 32 && c != '\t' && c != '\n' && c != '\r') continue;
    // U+FFFE and U+FFFF are not XML characters either.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      // Skips the two remaining bytes of the three; the loop's own step passes the first. The 0xFE
      // mask lets one test match both last bytes, 0xBE and 0xBF.
      i += 2;
      continue;
    }
    // The reader turns "_xHHHH_" into one character; "_x005F_" is a literal "_".
    if (c == '_' && i + 6 < text.size() && text[i + 1] == 'x' && is_hex(text[i + 2]) && is_hex(text[i + 3]) &&
        is_hex(text[i + 4]) && is_hex(text[i + 5]) && text[i + 6] == '_') {
      // Only the underscore is replaced and the scan goes on at the next character, so "_x0041_"
      // becomes "_x005F_x0041_" and reads back as typed. The closing underscore is looked at
      // again, because it may itself begin another such sequence.
      out += "_x005F_";
      continue;
    }
    out += static_cast<char>(c);
  }
  // A text never has more code points than bytes, so the cheap byte test spares most texts the
  // count.
  if (out.size() > MAX_CHARS && cp_length(out) > MAX_CHARS) {
    std::u32string chars = to_u32(out);
    chars.resize(MAX_CHARS);
    out = from_u32(chars);
  }
  return out;
}

namespace {

// Owns the workbook until it is closed, so a failure halfway still frees it.
struct WorkbookCloser {
  // Runs only when an exception leaves the writer: the normal path releases the pointer and closes
  // the workbook itself, where the result can be checked. Here the result is dropped, since
  // another failure is already on its way.
  void operator()(lxw_workbook* wb) const { workbook_close(wb); }
};

// Errors from creating, reading or zipping files become an OSError that names the target path,
// with the system's text if an errno was saved and the library's own text if it is 0. All others
// become a RuntimeError.
[[noreturn]] void fail_lxw(lxw_error err, fs::path const& path, int saved_errno) {
  switch (err) {
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
      throw OSError(saved_errno ? os_text(path, saved_errno)
                                : std::string(lxw_strerror(err)) + ": '" + path_to_utf8(path) + "'");
    default:
      throw RuntimeError(std::string("xlsx: ") + lxw_strerror(err));
  }
}

lxw_format* make_format(lxw_workbook* wb) {
  lxw_format* f = workbook_add_format(wb);
  if (!f) throw RuntimeError("xlsx: cannot add a format");
  return f;
}

constexpr lxw_color_t INK = 0x1B2430;
constexpr lxw_color_t MUTED = 0x6B7280;
constexpr lxw_color_t WARN = 0x9A5B00;
constexpr lxw_color_t OWNER_FILL = 0xF7E7EA;
constexpr lxw_color_t OWNER_INK = 0x8A2030;
constexpr lxw_color_t HEADER_FILL = 0x15325E;
constexpr lxw_color_t HEADER_INK = 0xFFFFFF;
constexpr lxw_color_t BORDER = 0xE2E5EA;

// The values double as indexes into by_align in write_xlsx_here, which has three slots; a fourth
// value needs a fourth slot.
enum class Align { Center, Top, Wrap };

struct Column {
  char const* header;
  double width;
  Align align;
};

// The workbook and the CSV share these headers, but each writes its cells by hand in this order.
// Moving a column means changing write_xlsx_here, CsvRows::row and the bold test on index 3 as
// well.
constexpr Column COLUMNS[8] = {
    {"#", 8, Align::Center},         {"구분", 10, Align::Center},     {"작성자", 24, Align::Top},
    {"채널 주인", 11, Align::Center}, {"댓글 내용", 78, Align::Wrap}, {"좋아요", 9, Align::Center},
    {"답글", 8, Align::Center},      {"작성일", 19, Align::Top},
};

}  // namespace

namespace {

// A row of either kind into a view.
void fill(CommentRows const& rows, std::size_t i, RowView& out) { view_of(rows[i], out); }
void fill(CommentTable const& rows, std::size_t i, RowView& out) { rows.view(i, out); }

// Builds the whole workbook in a temporary file: formats first, then the head lines, the header
// and the rows from top to bottom, then close, move and commit. The order of the rows is not free,
// see constant_memory.
template <class Rows>
void write_xlsx_here(CommentMeta const& meta, std::string const& watch, Rows const& rows, fs::path const& path,
                     std::optional<std::string> const& collected) {
  make_parent(path);
  settings::TempFile temp(path);
  // The workbook library opens its files by narrow name, which Windows reads
  // in its code page: a name that code page cannot spell is written in the
  // temporary folder and moved in.
  std::optional<std::string> const tmpdir = platform::c_library_file_name(platform::temp_dir());
  lxw_workbook_options options{};
  // The library keeps only the current row in memory and writes it out when a later one begins, so
  // cells must be written in rising row order; an earlier row can no longer be changed.
  options.constant_memory = LXW_TRUE;
  options.tmpdir = tmpdir ? const_cast<char*>(tmpdir->c_str()) : nullptr;
  options.use_zip64 = LXW_TRUE;
  std::optional<settings::TempFile> aside;
  std::optional<std::string> temp_name = platform::c_library_file_name(temp.path());
  if (!temp_name) {
    aside.emplace(platform::temp_dir() / "vellomi-comments.xlsx");
    temp_name = platform::c_library_file_name(aside->path());
    if (!temp_name) throw OSError(os_text(platform::temp_dir(), EINVAL));
  }
  // Declared after tmpdir, options and aside, so that when an exception unwinds, the workbook is
  // closed before the names and the file it uses are gone.
  std::unique_ptr<lxw_workbook, WorkbookCloser> wb(workbook_new_opt(temp_name->c_str(), &options));
  if (!wb) throw RuntimeError("xlsx: cannot start a workbook");
  // Cleared so that a value left by an earlier call is not reported as the cause; EIO stands in if
  // the library sets none.
  errno = 0;
  lxw_worksheet* ws = workbook_add_worksheet(wb.get(), "댓글");
  if (!ws) throw OSError(os_text(platform::temp_dir(), errno ? errno : EIO));

  auto check = [&](lxw_error err) {
    if (err != LXW_NO_ERROR) fail_lxw(err, path, errno);
  };
  // Texts end in a NUL past their view (see RowView).
  auto put_text = [&](lxw_row_t r, lxw_col_t c, std::string_view text, lxw_format* f, bool ready = false) {
    // An empty text still gets a blank cell with its format, so borders and the owner's fill run
    // across the row without gaps.
    if (text.empty()) {
      check(worksheet_write_blank(ws, r, c, f));
    } else if (ready || cell_ready(text)) {
      check(worksheet_write_string(ws, r, c, text.data(), f));
    } else {
      std::string cell = xlsx_cell_text(text);
      check(worksheet_write_string(ws, r, c, cell.c_str(), f));
    }
  };
  auto put_fixed = [&](lxw_row_t r, lxw_col_t c, char const* text, lxw_format* f) {
    check(*text ? worksheet_write_string(ws, r, c, text, f) : worksheet_write_blank(ws, r, c, f));
  };

  lxw_format* title_f = make_format(wb.get());
  format_set_bold(title_f);
  format_set_font_size(title_f, 14);
  format_set_font_color(title_f, INK);
  lxw_format* muted_f = make_format(wb.get());
  format_set_font_size(muted_f, 10);
  format_set_font_color(muted_f, MUTED);
  lxw_format* warn_f = make_format(wb.get());
  format_set_font_size(warn_f, 10);
  format_set_font_color(warn_f, WARN);
  lxw_format* header_f = make_format(wb.get());
  format_set_bold(header_f);
  format_set_font_color(header_f, HEADER_INK);
  format_set_bg_color(header_f, HEADER_FILL);
  format_set_pattern(header_f, LXW_PATTERN_SOLID);
  format_set_align(header_f, LXW_ALIGN_CENTER);
  format_set_align(header_f, LXW_ALIGN_VERTICAL_CENTER);

  // cell[owner][column]: each column's alignment, with the owner's colours.
  // Equal styles share one format object: the writer looks up a format that
  // duplicates another one on every cell, which costs seconds on big files.
  lxw_format* cell_f[2][8];
  // Makes seven formats for the sixteen slots: one per alignment for ordinary rows, one per
  // alignment for the owner's rows, and a bold one for the owner's column 3.
  for (int owner = 0; owner < 2; ++owner) {
    lxw_format* by_align[3] = {nullptr, nullptr, nullptr};
    for (int c = 0; c < 8; ++c) {
      int const kind = static_cast<int>(COLUMNS[c].align);
      bool const bold = owner && c == 3;
      if (!bold && by_align[kind]) {
        cell_f[owner][c] = by_align[kind];
        continue;
      }
      lxw_format* f = make_format(wb.get());
      format_set_font_size(f, 10);
      format_set_bottom(f, LXW_BORDER_THIN);
      format_set_bottom_color(f, BORDER);
      format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
      if (COLUMNS[c].align == Align::Center) format_set_align(f, LXW_ALIGN_CENTER);
      if (COLUMNS[c].align == Align::Wrap) format_set_text_wrap(f);
      if (owner) {
        format_set_font_color(f, OWNER_INK);
        format_set_bg_color(f, OWNER_FILL);
        format_set_pattern(f, LXW_PATTERN_SOLID);
        if (bold) format_set_bold(f);
      } else {
        format_set_font_color(f, INK);
      }
      // The bold format is not remembered; otherwise the later centred columns 5 and 6 of an
      // owner's row would come out bold too.
      if (!bold) by_align[kind] = f;
      cell_f[owner][c] = f;
    }
  }

  for (lxw_col_t c = 0; c < 8; ++c) check(worksheet_set_column(ws, c, c, COLUMNS[c].width, nullptr));

  std::string const when = collected ? *collected : now_text();
  std::string const summary = summary_line(meta, rows);
  std::string line2;
  for (std::string const& part : {meta.channel, watch, "수집 " + when, summary}) {
    if (part.empty()) continue;
    if (!line2.empty()) line2 += SEP;
    line2 += part;
  }
  put_text(0, 0, meta.title, title_f);
  put_text(1, 0, line2, muted_f);
  // Row numbers start at 0. The title is row 0 and the details row 1; the header is row 3, or row
  // 4 when the note on dates takes row 2, so one empty row stays above it either way.
  lxw_row_t header = 3;
  if (!meta.date_exact) {
    put_text(2, 0, std::string("⚠ ") + APPROX_NOTE, warn_f);
    header = 4;
  }
  check(worksheet_set_row(ws, header, 22, nullptr));
  for (lxw_col_t c = 0; c < 8; ++c) put_fixed(header, c, COLUMNS[c].header, header_f);

  // One sheet holds LXW_ROW_MAX rows; the text file keeps any beyond.
  std::size_t const room = static_cast<std::size_t>(LXW_ROW_MAX - 1 - header);
  std::size_t const count = std::min(rows.size(), room);
  RowView row;
  for (std::size_t i = 0; i < count; ++i) {
    fill(rows, i, row);
    lxw_row_t r = header + 1 + static_cast<lxw_row_t>(i);
    lxw_format* const* f = cell_f[row.is_owner ? 1 : 0];
    put_text(r, 0, row.label, f[0]);
    put_fixed(r, 1, kind_of(row), f[1]);
    // cells_ready vouches for the author and the text together, which spares put_text a scan of
    // each; the label and the date are scanned every time.
    put_text(r, 2, row.author, f[2], row.cells_ready);
    put_fixed(r, 3, row.is_owner ? "채널 주인" : "", f[3]);
    put_text(r, 4, row.text, f[4], row.cells_ready);
    check(worksheet_write_number(ws, r, 5, static_cast<double>(row.likes), f[5]));
    // Only a top comment has a number of replies; a reply gets a blank cell rather than a 0.
    if (row.sub == 0)
      check(worksheet_write_number(ws, r, 6, static_cast<double>(row.replies), f[6]));
    else
      check(worksheet_write_blank(ws, r, 6, f[6]));
    put_text(r, 7, row.date, f[7]);
  }
  worksheet_freeze_panes(ws, header + 1, 0);
  // The range runs from the header to the last written row; with no comments it is the header row
  // alone.
  check(worksheet_autofilter(ws, header, 0, header + static_cast<lxw_row_t>(count), 7));

  errno = 0;
  // The pointer is released first because workbook_close frees the workbook even when it fails;
  // the deleter must not close it again. Much of the file is written only here, so this result
  // matters as much as those of the cells.
  lxw_error closed = workbook_close(wb.release());
  if (closed != LXW_NO_ERROR) fail_lxw(closed, path, errno);
  if (aside) {
    std::error_code ec;
    // A rename fails when the temporary folder is on another volume than the target; the content
    // is then copied instead.
    fs::rename(aside->path(), temp.path(), ec);
    if (ec) {
      fs::copy_file(aside->path(), temp.path(), fs::copy_options::overwrite_existing, ec);
      if (ec) throw OSError(ec.message() + ": '" + path_to_utf8(temp.path()) + "'");
    }
  }
  temp.commit();
}

template <class Rows>
std::string write_xlsx_of(CommentMeta const& meta, std::string const& watch, Rows const& rows, fs::path const& path,
                          std::optional<std::string> const& collected) {
  // The writer allocates and frees for every cell. On a thread of its own it
  // gets a fresh allocator arena instead of the heap that holds every comment
  // text, which makes a workbook of a million rows seconds faster.
  std::exception_ptr failure;
  // An exception that left the thread's function would end the program, so it is kept and thrown
  // again by the caller after the join. The join also keeps the captured references valid for as
  // long as the worker runs.
  std::thread worker([&] {
    try {
      write_xlsx_here(meta, watch, rows, path, collected);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) std::rethrow_exception(failure);
  return path_to_utf8(path);
}

// Buffered writes to a FILE that report the system's failure text.
class TextOut {
 public:
  explicit TextOut(fs::path const& path) : path_(path), f_(platform::open_c_file(path, "wb")) {
    if (!f_) throw OSError(os_text(path, errno));
    buf_.reserve(1 << 20);
  }
  // Closes the file without writing what is still buffered. A complete file therefore needs
  // close(); this path is for output given up after a failure.
  ~TextOut() {
    if (f_) std::fclose(f_);
  }
  // Lines are separated, not terminated, by CR LF.
  void line(std::string_view text, std::string_view indent = {}) {
    if (started_) buf_ += "\r\n";
    started_ = true;
    buf_ += indent;
    buf_ += text;
    if (buf_.size() >= (1 << 20)) flush();
  }
  void raw(std::string_view text) {
    buf_ += text;
    if (buf_.size() >= (1 << 20)) flush();
  }
  void close() {
    flush();
    FILE* f = f_;
    // Cleared before the result is looked at, so the destructor does not close the file a second
    // time when this throws. fclose can itself fail while handing over the last bytes, which is
    // why it is checked.
    f_ = nullptr;
    if (std::fclose(f) != 0) throw OSError(os_text(path_, errno));
  }

 private:
  void flush() {
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size())
      throw OSError(os_text(path_, errno));
    buf_.clear();
  }
  fs::path path_;
  FILE* f_;
  std::string buf_;
  bool started_ = false;
};

// Splits at CR LF, LF or CR; an empty text is one empty line.
template <class Fn>
void each_line(std::string_view text, Fn fn) {
  // The pieces are views into text, not copies. "a\r\nb" gives "a" and "b", since the LF after a
  // CR is stepped over; "a\n" gives "a" and an empty piece.
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      fn(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  fn(text.substr(start));
}

// The head lines of the text file.
template <class Rows>
void txt_head(TextOut& out, CommentMeta const& meta, std::string const& watch, Rows const& rows,
              std::string const& when) {
  out.raw("\xEF\xBB\xBF");
  out.line(meta.title);
  if (!meta.channel.empty()) out.line(meta.channel);
  if (!meta.video_id.empty()) out.line(watch);
  out.line("");
  out.line("수집 " + when + SEP + summary_line(meta, rows));
  if (!meta.date_exact) out.line(std::string("⚠ ") + APPROX_NOTE);
  out.line(std::string(68, '='));
  out.line("");
}

// One row of the text file: its head line, its body lines, an empty line.
class TxtRows {
 public:
  void row(TextOut& out, RowView const& row) {
    bool const reply = row.sub != 0;
    head_ = reply ? "  └ [" : "[";
    head_ += row.label;
    head_ += "] ";
    bool first = true;
    // Puts the separator before every tag but the first, so the optional ones can be left out
    // freely.
    auto tag = [&](std::string_view t) {
      if (!first) head_ += SEP;
      head_ += t;
      first = false;
    };
    if (row.is_pinned) tag("📌고정");
    if (row.is_owner) tag("채널 주인");
    if (row.author.empty()) {
      tag("익명");
    } else {
      // All leading @ signs come off and one is put back, so "kim" and "@kim" both show as "@kim".
      std::string_view name = row.author;
      while (!name.empty() && name.front() == '@') name.remove_prefix(1);
      tag("@" + std::string(name));
    }
    if (row.likes != 0) tag("♥" + std::to_string(row.likes));
    if (!row.date.empty()) tag(row.date);
    if (!reply && row.replies != 0) tag("답글 " + std::to_string(row.replies));
    out.line(head_);
    // Each line of the body is written separately, so the lines of a long reply all keep the
    // indent and all breaks become CR LF.
    each_line(row.text, [&](std::string_view body) { out.line(body, reply ? "    " : ""); });
    out.line("");
  }

 private:
  std::string head_;
};

// A CSV field as RFC 4180 has it: quoted when it holds a comma, a quote or a
// line break, quotes doubled. A text a spreadsheet would run as a formula
// gets an apostrophe first, so a comment never becomes one.
void csv_field(std::string& out, std::string_view text, bool guard) {
  bool const formula = guard && !text.empty() &&
                       (text.front() == '=' || text.front() == '+' || text.front() == '-' ||
                        text.front() == '@' || text.front() == '\t' || text.front() == '\r');
  // A guarded field is always quoted, with the apostrophe inside the quotes: =1+1 becomes "'=1+1".
  // Without a formula, quotes are added only when needed: a "b" becomes "a ""b""".
  bool const quote = formula || text.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!quote) {
    out += text;
    return;
  }
  out += '"';
  if (formula) out += '\'';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// The workbook's table as CSV: the header row, then one record per row, each
// ended by CR LF.
class CsvRows {
 public:
  static void head(TextOut& out) {
    out.raw("\xEF\xBB\xBF");
    std::string line;
    for (std::size_t c = 0; c < 8; ++c) {
      if (c) line += ',';
      csv_field(line, COLUMNS[c].header, false);
    }
    line += "\r\n";
    out.raw(line);
  }
  // The guard is on for values that come from the comment data and off for the fixed label. An
  // author such as @kim begins with a guarded character and so gets the apostrophe.
  void row(TextOut& out, RowView const& row) {
    line_.clear();
    csv_field(line_, row.label, true);
    line_ += ',';
    csv_field(line_, kind_of(row), false);
    line_ += ',';
    csv_field(line_, row.author, true);
    line_ += ',';
    if (row.is_owner) line_ += "채널 주인";
    line_ += ',';
    csv_field(line_, row.text, true);
    line_ += ',';
    line_ += std::to_string(row.likes);
    line_ += ',';
    // A reply leaves the field empty, but the commas around it stay, so each record keeps eight
    // fields.
    if (row.sub == 0) line_ += std::to_string(row.replies);
    line_ += ',';
    csv_field(line_, row.date, true);
    line_ += "\r\n";
    out.raw(line_);
  }

 private:
  std::string line_;
};

// Text for an HTML page: the five characters that could end a text or an
// attribute become references; control characters a page may not hold go.
void html_text(std::string& out, std::string_view text) {
  for (char c : text) {
    // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character would be
    // negative there, test as below 32 and be lost.
    if (static_cast<unsigned char>(c) < 32 && c != '\t' && c != '\n' && c != '\r') continue;
    if (c == 0x7F) continue;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

// Goes into the page unescaped, so it must not hold a closing style tag. The pre-wrap rule on
// .text is what shows a comment's line breaks, as the body is written without any markup for them.
constexpr char HTML_STYLE[] =
    "body{font:14px/1.55 system-ui,'Malgun Gothic','Apple SD Gothic Neo',sans-serif;color:#1b2430;"
    "background:#f6f7f9;margin:0;padding:24px}main{max-width:860px;margin:0 auto}"
    "h1{font-size:20px;margin:0 0 6px}.meta{color:#6b7280;font-size:13px;margin:0 0 4px}"
    ".warn{color:#9a5b00;font-size:13px}ol{list-style:none;margin:0;padding:0}"
    ".thread{background:#fff;border:1px solid #e2e5ea;border-radius:8px;margin:12px 0;padding:12px 14px}"
    ".replies{margin:8px 0 0 18px;padding-left:12px;border-left:2px solid #e2e5ea}"
    ".replies>li{padding:6px 0}.head{font-size:12px;color:#6b7280}.who{font-weight:600;color:#1b2430}"
    ".owner>.head .who{color:#8a2030}.owner>.text{background:#f7e7ea;border-radius:4px;padding:2px 6px}"
    ".tag{display:inline-block;font-size:11px;border:1px solid #e2e5ea;border-radius:4px;padding:0 4px;"
    "margin-right:4px}.text{white-space:pre-wrap;overflow-wrap:anywhere;margin:2px 0 0}";

// The comments as a page to read: every thread a list item with its replies
// nested under it. Nothing is loaded from outside: the style is inline and
// the page's policy forbids anything else.
class HtmlRows {
 public:
  template <class Rows>
  static void head(TextOut& out, CommentMeta const& meta, std::string const& watch, Rows const& rows,
                   std::string const& when) {
    std::string s =
        "<!DOCTYPE html>\r\n<html lang=\"ko\">\r\n<head>\r\n<meta charset=\"utf-8\">\r\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\r\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\r\n<title>";
    html_text(s, meta.title.empty() ? std::string_view("댓글") : std::string_view(meta.title));
    s += "</title>\r\n<style>";
    s += HTML_STYLE;
    s += "</style>\r\n</head>\r\n<body>\r\n<main>\r\n<h1>";
    html_text(s, meta.title);
    s += "</h1>\r\n";
    std::string line2;
    for (std::string const& part : {meta.channel, watch, "수집 " + when, summary_line(meta, rows)}) {
      if (part.empty()) continue;
      if (!line2.empty()) line2 += SEP;
      // Each part is escaped as it is added, while the separator goes in as it is; line2 is then
      // ready markup and must not be escaped again.
      html_text(line2, part);
    }
    s += "<p class=\"meta\">" + line2 + "</p>\r\n";
    if (!meta.date_exact) {
      s += "<p class=\"warn\">⚠ ";
      html_text(s, APPROX_NOTE);
      s += "</p>\r\n";
    }
    s += "<ol class=\"threads\">\r\n";
    out.raw(s);
  }
  // Leaves a thread's list item open, because its replies may follow. For a thread 1 with two
  // replies and then a thread 2, the first reply opens the inner list, the second joins it, and
  // the row of thread 2 closes both list and item. Replies must therefore come directly after
  // their thread.
  void row(TextOut& out, RowView const& row) {
    s_.clear();
    // A reply nests under the thread it numbers; one whose thread is unknown
    // stands on its own.
    bool const nested = row.sub != 0 && open_ && row.no == thread_;
    if (!nested) {
      close_thread();
      thread_ = row.no;
      open_ = true;
      replies_ = false;
      s_ += "<li class=\"thread";
      if (row.is_owner) s_ += " owner";
      s_ += "\">";
    } else {
      if (!replies_) s_ += "\r\n<ol class=\"replies\">";
      replies_ = true;
      s_ += "\r\n<li";
      if (row.is_owner) s_ += " class=\"owner\"";
      s_ += ">";
    }
    s_ += "<div class=\"head\"><span class=\"tag\">";
    html_text(s_, row.label);
    s_ += "</span>";
    if (row.is_pinned) s_ += "<span class=\"tag\">📌 고정</span>";
    if (row.is_owner) s_ += "<span class=\"tag\">채널 주인</span>";
    s_ += "<span class=\"who\">";
    html_text(s_, row.author.empty() ? std::string_view("익명") : row.author);
    s_ += "</span>";
    if (row.likes != 0) s_ += std::string(SEP) + "♥" + std::to_string(row.likes);
    if (!row.date.empty()) {
      s_ += SEP;
      html_text(s_, row.date);
    }
    if (row.sub == 0 && row.replies != 0) s_ += std::string(SEP) + "답글 " + std::to_string(row.replies);
    s_ += "</div><p class=\"text\">";
    html_text(s_, row.text);
    s_ += "</p>";
    if (nested) s_ += "</li>";
    out.raw(s_);
  }
  // Must follow the last row: it closes the thread still open and the outer list that head began.
  // With no rows there is no thread to close.
  void end(TextOut& out) {
    s_.clear();
    close_thread();
    s_ += "</ol>\r\n</main>\r\n</body>\r\n</html>\r\n";
    out.raw(s_);
  }

 private:
  // Only appends to s_, so callers clear s_ before the call and write it out afterwards.
  void close_thread() {
    if (!open_) return;
    if (replies_) s_ += "\r\n</ol>";
    s_ += "</li>\r\n";
    open_ = false;
  }
  std::string s_;
  std::int64_t thread_ = 0;
  bool open_ = false;
  bool replies_ = false;
};

// One output of the text pass: its temporary file beside the target and the
// buffered stream into it.
struct TextFile {
  // The comma expression makes the folder before the temporary file is created in it. Members are
  // initialised in the order they are declared, so target, temp and out must stay in that order;
  // on destruction the stream then closes before temp goes.
  explicit TextFile(fs::path const& target) : target(target), temp((make_parent(target), target)), out(temp.path()) {}
  void done() {
    // The stream is closed first, so that buffered text has reached the file before it is
    // committed.
    out.close();
    temp.commit();
  }
  fs::path target;
  settings::TempFile temp;
  TextOut out;
};

// The text file, and the CSV and the page when asked for, in one walk over
// the rows: each row is viewed once and goes to every file.
template <class Rows>
void write_text_pass(CommentMeta const& meta, std::string const& watch, Rows const& rows,
                     CommentFilePaths const& paths, std::string const& when, CommentFilesWritten& written) {
  TextFile txt(paths.txt);
  std::optional<TextFile> csv, html;
  if (paths.csv) csv.emplace(*paths.csv);
  if (paths.html) html.emplace(*paths.html);
  txt_head(txt.out, meta, watch, rows, when);
  if (csv) CsvRows::head(csv->out);
  if (html) HtmlRows::head(html->out, meta, watch, rows, when);
  TxtRows txt_rows;
  CsvRows csv_rows;
  HtmlRows html_rows;
  RowView row;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    fill(rows, i, row);
    txt_rows.row(txt.out, row);
    if (csv) csv_rows.row(csv->out, row);
    if (html) html_rows.row(html->out, row);
  }
  if (html) html_rows.end(html->out);
  // Files are committed one after another once all rows are written, and each path is recorded
  // only after its own commit. If a later one fails, the earlier files are already in place.
  txt.done();
  written.txt = path_to_utf8(paths.txt);
  if (csv) {
    csv->done();
    written.csv = path_to_utf8(*paths.csv);
  }
  if (html) {
    html->done();
    written.html = path_to_utf8(*paths.html);
  }
}

template <class Rows>
std::string write_txt_of(CommentMeta const& meta, std::string const& watch, Rows const& rows, fs::path const& path,
                         std::optional<std::string> const& collected) {
  CommentFilesWritten written;
  // With no csv or html path the pass writes the text file alone; it does not look at the xlsx
  // path.
  write_text_pass(meta, watch, rows, CommentFilePaths{.xlsx = {}, .txt = path},
                  collected ? *collected : now_text(), written);
  return written.txt;
}

}  // namespace

std::string write_xlsx(CommentMeta const& meta, std::string_view watch_host, CommentRows const& rows,
                       fs::path const& path, std::optional<std::string> const& collected) {
  return write_xlsx_of(meta, _watch_url(meta, watch_host), rows, path, collected);
}
std::string write_table_xlsx(CommentMeta const& meta, std::string_view watch_host, CommentTable const& rows,
                             fs::path const& path, std::optional<std::string> const& collected) {
  return write_xlsx_of(meta, _watch_url(meta, watch_host), rows, path, collected);
}
std::string write_txt(CommentMeta const& meta, std::string_view watch_host, CommentRows const& rows,
                      fs::path const& path, std::optional<std::string> const& collected) {
  return write_txt_of(meta, _watch_url(meta, watch_host), rows, path, collected);
}
std::string write_table_txt(CommentMeta const& meta, std::string_view watch_host, CommentTable const& rows,
                            fs::path const& path, std::optional<std::string> const& collected) {
  return write_txt_of(meta, _watch_url(meta, watch_host), rows, path, collected);
}

CommentFilesWritten write_files(CommentMeta const& meta, std::string_view watch_host, CommentTable const& rows,
                                CommentFilePaths const& paths, std::optional<std::string> const& collected) {
  // Taken once, before the threads start, so that all files carry the same collection time.
  std::string const when = collected ? *collected : now_text();
  std::string const watch = _watch_url(meta, watch_host);
  CommentFilesWritten written;
  // The workbook's writer is the slow one: it runs beside the text pass, on
  // a thread of its own for the reason write_xlsx_of gives.
  std::exception_ptr xlsx_failure, text_failure;
  // Both threads read the same meta, rows and texts through const references, each with a RowView
  // of its own; written is filled by the text pass alone until the join.
  std::thread workbook([&] {
    try {
      write_xlsx_here(meta, watch, rows, paths.xlsx, when);
    } catch (...) {
      xlsx_failure = std::current_exception();
    }
  });
  try {
    write_text_pass(meta, watch, rows, paths, when, written);
  } catch (...) {
    // Caught rather than let through, because destroying a thread that has not been joined ends
    // the program.
    text_failure = std::current_exception();
  }
  workbook.join();
  // If both sides failed, the workbook's error is the one the caller sees. A file the other side
  // has already committed stays where it is.
  if (xlsx_failure) std::rethrow_exception(xlsx_failure);
  if (text_failure) std::rethrow_exception(text_failure);
  written.xlsx = path_to_utf8(paths.xlsx);
  return written;
}

}  // namespace vellomi::comments
