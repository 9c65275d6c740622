#pragma once
// Comments kept compactly, for the videos whose comments run to millions:
// every text lives in a few large blocks and a comment or a row is a handful
// of numbers, instead of a string per field.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "comments/records.h"

namespace vellomi::comments {

// Append-only text blocks: a text added once keeps its address until the
// pool is destroyed.
class TextPool {
 public:
  // Room for n bytes that stay where they are.
  char* allocate(std::size_t n);
  std::string_view add(std::string_view text);
  // Takes the blocks of another pool over; its texts keep their addresses.
  void adopt(TextPool&& other);
  std::size_t bytes() const { return bytes_; }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* at_ = nullptr;
  std::size_t left_ = 0;
  std::size_t bytes_ = 0;
};

// One comment of an information file with what its rows show: id, parent,
// author and (trimmed) text side by side in the pool, author and text each
// followed by a NUL for the workbook writer.
struct PooledComment {
  char const* data = nullptr;
  std::uint32_t id_len = 0;
  std::uint32_t parent_len = 0;
  std::uint32_t author_len = 0;
  std::uint32_t text_len = 0;
  std::int64_t likes = 0;
  std::uint32_t date = 0;  // index into PooledComments::dates
  // hash_id of id and parent, made on the reader's threads so that grouping
  // a million comments does not hash them again.
  std::uint32_t id_hash = 0;
  std::uint32_t parent_hash = 0;
  bool top = true;         // parent "root" or missing
  bool owner = false;
  bool pinned = false;
  bool cells_ready = false;  // author and text go into workbook cells as they are

  std::string_view id() const { return {data, id_len}; }
  std::string_view parent() const { return {data + id_len, parent_len}; }
  std::string_view author() const { return {data + id_len + parent_len, author_len}; }
  std::string_view text() const { return {data + id_len + parent_len + author_len + 1, text_len}; }
};

// The comments of one file in file order. Dates are shared: a million
// comments fall on a few hundred days.
struct PooledComments {
  TextPool pool;
  std::vector<PooledComment> list;
  std::vector<std::string> dates{std::string()};  // dates[0] is "no date"
};

// What a writer needs of a row, whichever record it comes from. Every text
// has a NUL just past its view. The label may point into `label_buf`, so a
// view is filled in place, never copied.
struct RowView {
  std::int64_t no = 0;
  std::int64_t sub = 0;
  std::string_view label;
  std::string_view author;
  std::string_view text;
  std::string_view date;
  bool is_owner = false;
  bool is_pinned = false;
  // Author and text are known to need no change in a workbook cell (see
  // xlsx_cell_ready), so the writer need not look at them again.
  bool cells_ready = false;
  std::int64_t likes = 0;
  std::int64_t replies = 0;
  char label_buf[48];

  RowView() = default;
  RowView(RowView const&) = delete;
  RowView& operator=(RowView const&) = delete;
};

// Rows in display order: either made rows (the Data API path) or compact
// rows over pooled comments (the yt-dlp path).
class CommentTable {
 public:
  CommentTable() = default;
  explicit CommentTable(CommentRows rows);
  CommentTable(CommentTable&&) noexcept = default;
  CommentTable& operator=(CommentTable&&) noexcept = default;

  std::size_t size() const { return made_.empty() ? rows_.size() : made_.size(); }
  bool empty() const { return size() == 0; }
  // Top-level rows and the channel owner's rows.
  std::int64_t tops() const { return tops_; }
  std::int64_t owners() const { return owners_; }

  void view(std::size_t i, RowView& out) const;
  // The rows as full records (tests and small tables).
  CommentRows to_rows() const;

 private:
  friend CommentTable group_table(PooledComments comments, int limit);

  // A row of the pooled path: which comment, where it sits.
  struct Row {
    std::uint32_t comment;
    std::uint32_t no;
    std::uint32_t sub;
    std::uint32_t replies;
    bool unplaced;  // a reply whose thread is unknown: "n-?"
  };

  CommentRows made_;
  PooledComments comments_;
  std::vector<Row> rows_;
  std::int64_t tops_ = 0;
  std::int64_t owners_ = 0;
};

// The hash of an id that PooledComment keeps.
std::uint32_t hash_id(std::string_view id);

// The same grouping as group_rows, over pooled comments.
CommentTable group_table(PooledComments comments, int limit);

// True when a text goes into a workbook cell as it is: no character to drop
// or escape, not too long for one cell.
bool xlsx_cell_ready(std::string_view text);

// Fills a view from a made row.
void view_of(CommentRow const& row, RowView& out);

}  // namespace vellomi::comments
