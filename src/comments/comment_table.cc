#include "comments/comment_table.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vellomi::comments {

namespace {

constexpr std::size_t BLOCK = 8u << 20;

// Ids to indices without a node per entry: open addressing over indices
// into `keys`; a million ids cost a few tens of MB instead of a hundred.
// Callers pass each key's hash_id; a slot keeps it, so a probe reads a key
// (elsewhere in memory) only when the hashes agree.
class IdIndex {
 public:
  explicit IdIndex(std::size_t expected) {
    std::size_t cap = 16;
    while (cap < expected * 2) cap <<= 1;
    slots_.assign(cap, Slot{});
    keys_.reserve(expected);
  }
  // Asks for the slot of a key that is looked up a little later: the table
  // is far larger than the caches, so a look-up is mostly a wait for memory.
  void prefetch(std::uint32_t hash) const {
#if defined(__GNUC__)
    __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
#else
    (void)hash;
#endif
  }
  // The value stored for key, or nullptr.
  std::uint32_t* find(std::string_view key, std::uint32_t hash) {
    std::size_t const mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot const s = slots_[at];
      if (s.entry == 0) return nullptr;
      if (s.hash == hash && keys_[s.entry - 1].first == key) return &keys_[s.entry - 1].second;
    }
  }
  // The value of key, added as `value` when missing; true when added.
  std::pair<std::uint32_t*, bool> try_emplace(std::string_view key, std::uint32_t hash, std::uint32_t value) {
    if ((keys_.size() + 1) * 2 > slots_.size()) grow();
    std::size_t const mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot const s = slots_[at];
      if (s.entry == 0) {
        keys_.emplace_back(key, value);
        slots_[at] = {static_cast<std::uint32_t>(keys_.size()), hash};
        return {&keys_.back().second, true};
      }
      if (s.hash == hash && keys_[s.entry - 1].first == key) return {&keys_[s.entry - 1].second, false};
    }
  }

 private:
  struct Slot {
    std::uint32_t entry = 0;  // 1 + the key's place in keys_; 0 when free
    std::uint32_t hash = 0;
  };
  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.size() * 2, Slot{});
    std::size_t const mask = slots_.size() - 1;
    for (Slot const s : old) {
      if (s.entry == 0) continue;
      std::size_t at = s.hash & mask;
      while (slots_[at].entry != 0) at = (at + 1) & mask;
      slots_[at] = s;
    }
  }
  std::vector<Slot> slots_;
  std::vector<std::pair<std::string_view, std::uint32_t>> keys_;
};

// How far ahead of its use a slot is asked for.
constexpr std::size_t AHEAD = 16;

// "12" or "12-3" or "12-?" into buf.
std::string_view label_text(char* buf, std::size_t size, std::uint64_t no, std::uint64_t sub, bool unplaced) {
  char* end = buf + size;
  char* p = std::to_chars(buf, end, no).ptr;
  if (unplaced) {
    *p++ = '-';
    *p++ = '?';
  } else if (sub != 0) {
    *p++ = '-';
    p = std::to_chars(p, end, sub).ptr;
  }
  *p = '\0';
  return {buf, static_cast<std::size_t>(p - buf)};
}

}  // namespace

char* TextPool::allocate(std::size_t n) {
  if (n > left_) {
    std::size_t const size = std::max(BLOCK, n);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    at_ = blocks_.back().get();
    left_ = size;
  }
  char* p = at_;
  at_ += n;
  left_ -= n;
  bytes_ += n;
  return p;
}

std::string_view TextPool::add(std::string_view text) {
  if (text.empty()) return {};
  char* p = allocate(text.size());
  std::memcpy(p, text.data(), text.size());
  return {p, text.size()};
}

void TextPool::adopt(TextPool&& other) {
  // Blocks only have to stay alive; this pool keeps filling its own.
  for (auto& b : other.blocks_) blocks_.push_back(std::move(b));
  bytes_ += other.bytes_;
  other = TextPool();
}

std::uint32_t hash_id(std::string_view id) {
  std::uint64_t const h = std::hash<std::string_view>{}(id);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

CommentTable::CommentTable(CommentRows rows) : made_(std::move(rows)) {
  for (auto const& r : made_) {
    tops_ += r.sub == 0;
    owners_ += r.is_owner;
  }
}

namespace {

// The first byte from `i` on that a cell may have to change: a control
// character, '_' or 0xEF (see xlsx_cell_ready); n when there is none. Every
// comment text passes here, so sixteen bytes are looked at together where
// the processor allows.
std::size_t next_doubtful(char const* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  __m128i const below = _mm_set1_epi8(31), underscore = _mm_set1_epi8('_'),
                ef = _mm_set1_epi8(static_cast<char>(0xEF));
  for (; i + 16 <= n; i += 16) {
    __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + i));
    __m128i const hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, below), v),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, underscore), _mm_cmpeq_epi8(v, ef)));
    if (int const bits = _mm_movemask_epi8(hit)) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
  }
#endif
  for (; i < n; ++i) {
    unsigned char const c = static_cast<unsigned char>(p[i]);
    if (c < 32 || c == '_' || c == 0xEF) return i;
  }
  return n;
}

}  // namespace

bool xlsx_cell_ready(std::string_view text) {
  constexpr std::size_t MAX_CELL_CHARS = 32767;  // the most one cell holds
  if (text.size() > MAX_CELL_CHARS) return false;
  std::size_t const n = text.size();
  for (std::size_t i = next_doubtful(text.data(), 0, n); i < n; i = next_doubtful(text.data(), i + 1, n)) {
    unsigned char const c = static_cast<unsigned char>(text[i]);
    if (c < 32) {
      if (c != '\t' && c != '\n' && c != '\r') return false;
    } else if (c == '_') {
      if (i + 1 < n && text[i + 1] == 'x') return false;  // only "_x" may start an escape
    } else if (i + 1 < n && static_cast<unsigned char>(text[i + 1]) == 0xBF) {
      // Of U+F000 to U+FFFF (emoji's variation selector among them) only
      // U+FFFE and U+FFFF go.
      return false;
    }
  }
  return true;
}

void view_of(CommentRow const& row, RowView& out) {
  out.no = row.no;
  out.sub = row.sub;
  out.label = row.label;
  out.author = row.author;
  out.text = row.text;
  out.date = row.date;
  out.is_owner = row.is_owner;
  out.is_pinned = row.is_pinned;
  out.cells_ready = false;
  out.likes = row.likes;
  out.replies = row.replies;
}

void CommentTable::view(std::size_t i, RowView& out) const {
  if (!made_.empty()) return view_of(made_[i], out);
  Row const& row = rows_[i];
  PooledComment const& c = comments_.list[row.comment];
  out.no = row.no;
  out.sub = row.sub;
  out.label = label_text(out.label_buf, sizeof out.label_buf, row.no, row.sub, row.unplaced);
  out.author = c.author();
  out.text = c.text();
  out.date = comments_.dates[c.date];
  out.is_owner = c.owner;
  out.is_pinned = c.pinned;
  out.cells_ready = c.cells_ready;
  out.likes = c.likes;
  out.replies = row.replies;
}

CommentRows CommentTable::to_rows() const {
  if (!made_.empty()) return made_;
  CommentRows rows;
  rows.reserve(rows_.size());
  RowView v;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    view(i, v);
    rows.push_back({.no = v.no,
                    .sub = v.sub,
                    .label = std::string(v.label),
                    .author = std::string(v.author),
                    .is_owner = v.is_owner,
                    .is_pinned = v.is_pinned,
                    .text = std::string(v.text),
                    .likes = v.likes,
                    .replies = v.replies,
                    .date = std::string(v.date)});
  }
  return rows;
}

// Mirrors group_rows step by step; rows name their comment instead of
// copying it. A group is known by the comment its id names (the last of
// that id), so most of the work is on numbers, not on texts.
CommentTable group_table(PooledComments comments, int limit) {
  std::vector<PooledComment> const& list = comments.list;
  std::size_t const n = list.size();
  limit = std::max(1, limit);

  std::vector<std::uint32_t> heads;
  IdIndex index(n);
  bool repeated = false;  // some id is held by more than one comment
  for (std::size_t k = 0; k < n; ++k) {
    if (k + AHEAD < n) index.prefetch(list[k + AHEAD].id_hash);
    if (list[k].top) heads.push_back(static_cast<std::uint32_t>(k));
    auto [slot, added] = index.try_emplace(list[k].id(), list[k].id_hash, static_cast<std::uint32_t>(k));
    if (!added) {
      *slot = static_cast<std::uint32_t>(k);  // a later comment of the same id wins
      repeated = true;
    }
  }
  // The comment an id names: the last one that holds it.
  auto named = [&](std::uint32_t k) {
    return repeated ? *index.find(list[k].id(), list[k].id_hash) : k;
  };
  // Each reply's parent, looked up once: UINT32_MAX when no comment has its id.
  std::vector<std::uint32_t> found(n, UINT32_MAX);
  for (std::size_t k = 0; k < n; ++k) {
    if (k + AHEAD < n && !list[k + AHEAD].top) index.prefetch(list[k + AHEAD].parent_hash);
    if (list[k].top) continue;
    std::uint32_t const* p = index.find(list[k].parent(), list[k].parent_hash);
    if (p) found[k] = *p;
  }

  // Groups by the comment their root id names, or, for a root no comment
  // holds, by the text.
  std::vector<std::uint32_t> group_at(n, UINT32_MAX);
  IdIndex elsewhere(16);
  constexpr std::int64_t UNKNOWN = -1, BROKEN = -2;
  std::vector<std::int64_t> reached(n, UNKNOWN);
  std::vector<std::uint32_t> stamp(n, 0);
  std::vector<std::uint32_t> path;
  std::vector<std::uint32_t> reply_group(n, UINT32_MAX);
  std::vector<std::uint32_t> group_size;
  for (std::size_t k = 0; k < n; ++k) {
    PooledComment const& reply = list[k];
    if (reply.top) continue;
    path.clear();
    std::int64_t result = BROKEN;
    std::size_t cur = k;
    std::uint32_t const walk = static_cast<std::uint32_t>(k + 1);
    while (true) {
      if (reached[cur] != UNKNOWN) {
        result = reached[cur];
        break;
      }
      if (list[cur].top) {
        result = static_cast<std::int64_t>(cur);
        break;
      }
      std::uint32_t const next = found[cur];
      if (next == UINT32_MAX || stamp[next] == walk) break;
      stamp[next] = walk;
      path.push_back(next);
      cur = next;
    }
    for (std::uint32_t p : path)
      if (!list[p].top) reached[p] = result;
    std::uint32_t* g;
    if (result >= 0) {
      g = &group_at[named(static_cast<std::uint32_t>(result))];
    } else {
      std::string_view root = reply.id();
      root = root.substr(0, root.find('.'));
      std::uint32_t const hash = hash_id(root);
      if (std::uint32_t const* c = index.find(root, hash))
        g = &group_at[*c];
      else
        g = elsewhere.try_emplace(root, hash, UINT32_MAX).first;
    }
    if (*g == UINT32_MAX) {
      *g = static_cast<std::uint32_t>(group_size.size());
      group_size.push_back(0);
    }
    reply_group[k] = *g;
    ++group_size[*g];
  }
  std::vector<std::int64_t>().swap(reached);
  std::vector<std::uint32_t>().swap(stamp);
  std::vector<std::uint32_t>().swap(found);

  std::vector<std::uint32_t> start(group_size.size() + 1, 0);
  for (std::size_t g = 0; g < group_size.size(); ++g) start[g + 1] = start[g] + group_size[g];
  std::vector<std::uint32_t> members(start.back());
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t k = 0; k < n; ++k)
      if (reply_group[k] != UINT32_MAX) members[fill[reply_group[k]]++] = static_cast<std::uint32_t>(k);
  }
  std::vector<std::uint32_t>().swap(reply_group);

  CommentTable table;
  std::vector<CommentTable::Row>& rows = table.rows_;
  rows.reserve(n);
  std::vector<bool> placed(n, false);
  std::size_t const kept = std::min<std::size_t>(heads.size(), static_cast<std::size_t>(limit));
  for (std::size_t i = 1; i <= kept; ++i) {
    std::uint32_t const h = heads[i - 1];
    std::uint32_t const g = group_at[named(h)];
    std::size_t from = 0, to = 0;
    if (g != UINT32_MAX) {
      from = start[g];
      to = start[g + 1];
    }
    rows.push_back({h, static_cast<std::uint32_t>(i), 0, static_cast<std::uint32_t>(to - from), false});
    placed[h] = true;
    for (std::size_t j = 1; from + j - 1 < to; ++j) {
      std::uint32_t const r = members[from + j - 1];
      rows.push_back({r, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), 0, false});
      placed[r] = true;
    }
  }

  if (heads.size() <= static_cast<std::size_t>(limit)) {
    // Placed goes by id: a copy of a placed comment is not listed again.
    IdIndex left(16);
    bool any = false;
    for (std::size_t k = 0; k < n; ++k)
      if (!placed[k]) {
        left.try_emplace(list[k].id(), list[k].id_hash, 1);
        any = true;
      }
    if (any) {
      for (std::size_t k = 0; k < n; ++k)
        if (placed[k])
          if (std::uint32_t* v = left.find(list[k].id(), list[k].id_hash)) *v = 0;
      std::uint32_t no = static_cast<std::uint32_t>(kept);
      for (std::size_t k = 0; k < n; ++k) {
        if (placed[k]) continue;
        std::uint32_t const* v = left.find(list[k].id(), list[k].id_hash);
        if (!v || *v == 0) continue;
        ++no;
        bool const top = list[k].top;
        rows.push_back({static_cast<std::uint32_t>(k), no, top ? 0u : 1u, 0, !top});
      }
    }
  }

  for (auto const& r : rows) {
    table.tops_ += r.sub == 0;
    table.owners_ += list[r.comment].owner;
  }
  table.comments_ = std::move(comments);
  return table;
}

}  // namespace vellomi::comments
