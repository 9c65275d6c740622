#include "comments/ytdlp_comments.h"

#include <re2/re2.h>
#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "comments/comment_table.h"
#include "core/json.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace vellomi::comments {

namespace fs = std::filesystem;
namespace od = simdjson::ondemand;

namespace {

// yt-dlp's comment-page progress, "(40/~1200)", and its closing count.
constexpr char PROG_RE[] = R"(\((\d+)/~?(\d+)\))";
constexpr char EXTRACTED_RE[] = R"(Extracted (\d+) comments)";

// The text of a string value as a view (into the document, or the parser's
// buffer until its next document); "" for other types. A text without
// escapes is taken straight from the document, sparing the parser's string
// buffer (most of a big file is such text).
std::string_view text_view(od::value v) {
  if (v.type() != od::json_type::string) return {};
  std::string_view token = v.raw_json_token();
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                            token.back() == '\r'))
    token.remove_suffix(1);
  if (token.size() >= 2 && token.front() == '"' && token.back() == '"' &&
      token.find('\\') == std::string_view::npos)
    return token.substr(1, token.size() - 2);
  return v.get_string();
}

// Text of a JSON value; "" for null and for values of other types.
std::string text_value(od::value v) { return std::string(text_view(v)); }

// int() of a number (floats cut toward zero); 0 for null and other types.
std::int64_t int_value(od::value v) {
  if (v.type() != od::json_type::number) return 0;
  od::number n = v.get_number();
  if (n.is_int64()) return n.get_int64();
  if (n.is_uint64()) return static_cast<std::int64_t>(std::min<std::uint64_t>(n.get_uint64(), INT64_MAX));
  double d = n.get_double();
  return std::isfinite(d) ? static_cast<std::int64_t>(d) : 0;
}

// Truth of a value as a script would see it: true, a non-zero number, a
// non-empty text or container.
bool truth_value(od::value v) {
  switch (v.type()) {
    case od::json_type::boolean:
      return v.get_bool();
    case od::json_type::number:
      return v.get_double() != 0.0;
    case od::json_type::string:
      return !std::string_view(v.get_string()).empty();
    case od::json_type::array: {
      for (auto item : v.get_array()) {
        (void)item;
        return true;
      }
      return false;
    }
    case od::json_type::object: {
      for (auto field : v.get_object()) {
        (void)field;
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

YtComment read_comment(od::object object) {
  YtComment c;
  for (auto field : object) {
    od::raw_json_string key = field.key();
    od::value v = field.value();
    if (key == "id") c.id = text_value(v);
    else if (key == "parent") c.parent = text_value(v);
    else if (key == "author") c.author = text_value(v);
    else if (key == "author_id") c.author_id = text_value(v);
    else if (key == "author_url") c.author_url = text_value(v);
    else if (key == "author_is_uploader") c.author_is_uploader = truth_value(v);
    else if (key == "is_pinned") c.is_pinned = truth_value(v);
    else if (key == "is_favorited") c.is_favorited = truth_value(v);
    else if (key == "text") c.text = text_value(v);
    else if (key == "like_count") c.like_count = int_value(v);
    else if (key == "timestamp") c.timestamp = int_value(v);
    else if (key == "_time_text") c.time_text = text_value(v);
  }
  return c;
}

// The working folder in the user's temporary folder, removed with whatever
// yt-dlp left in it (a failure to remove is ignored).
class WorkDir {
 public:
  WorkDir() : path_(platform::make_private_folder(platform::temp_dir(), "vellomi_cmt_")) {}
  ~WorkDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  WorkDir(WorkDir const&) = delete;
  WorkDir& operator=(WorkDir const&) = delete;
  fs::path const& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

std::string comment_extractor_arg(std::string const& order, int limit) {
  std::string sort = order == "new" ? "new" : "top";
  return "youtube:comment_sort=" + sort + ";max_comments=" + std::to_string(limit) + ",all,all,all";
}

std::vector<std::string> ytdlp_comment_args(std::string const& ytdlp, std::string const& url,
                                            std::string const& order, int limit,
                                            std::string const& output_template) {
  return {ytdlp,          url,
          "--encoding",   "utf-8",
          "--newline",    "--no-colors",
          "--no-warnings", "--ignore-config",
          "--no-playlist", "--skip-download",
          "--write-comments", "--write-info-json",
          "--extractor-args", comment_extractor_arg(order, limit),
          "-o",           output_template};
}

std::optional<std::pair<int, std::string>> comment_progress(std::string_view line) {
  static RE2 const prog(PROG_RE);
  static RE2 const extracted(EXTRACTED_RE);
  std::optional<std::pair<int, std::string>> report;
  re2::StringPiece text(line.data(), line.size());
  std::string cur_s, tot_s, n_s;
  if (RE2::PartialMatch(text, prog, &cur_s, &tot_s)) {
    double cur = std::strtod(cur_s.c_str(), nullptr);
    double tot = std::max(1.0, std::strtod(tot_s.c_str(), nullptr));
    report.emplace(4 + static_cast<int>(70 * std::min(1.0, cur / tot)), "댓글 " + cur_s + "개 수집");
  }
  if (RE2::PartialMatch(text, extracted, &n_s)) report.emplace(76, "댓글 " + n_s + "개 수집");
  return report;
}

namespace {

// Hands batches from the scanning thread to parsing threads, a few at a
// time, so cutting the next batch overlaps parsing this one. Batches carry
// their number, so what the parsers make can be put back in file order.
class BatchPipe {
 public:
  using ParseFn = std::function<void(std::string&, std::size_t batch, unsigned worker)>;
  BatchPipe(unsigned workers, ParseFn parse) : parse_(std::move(parse)), depth_(workers + 2) {
    workers_.reserve(workers);
    for (unsigned w = 0; w < workers; ++w) workers_.emplace_back([this, w] { run(w); });
  }
  // A scanning failure drops what is still queued.
  ~BatchPipe() {
    {
      std::lock_guard<std::mutex> l(m_);
      queue_.clear();
    }
    close();
  }
  BatchPipe(BatchPipe const&) = delete;
  BatchPipe& operator=(BatchPipe const&) = delete;

  // False once parsing has failed: scanning may stop.
  bool push(std::string batch) {
    std::unique_lock<std::mutex> l(m_);
    room_.wait(l, [&] { return queue_.size() < depth_ || failure_; });
    if (failure_) return false;
    queue_.push_back({next_++, std::move(batch)});
    ready_.notify_one();
    return true;
  }
  // An emptied string with the room of an earlier batch: a batch of megabytes
  // allocated anew each time would cost page faults on every one.
  std::string take() {
    std::string s;
    {
      std::lock_guard<std::mutex> l(m_);
      if (!spare_.empty()) {
        s = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    s.clear();
    return s;
  }
  // Waits until every batch is parsed; throws what parsing threw (of the
  // earliest batch that failed, as one parser would have).
  void finish() {
    close();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void close() {
    {
      std::lock_guard<std::mutex> l(m_);
      closed_ = true;
    }
    ready_.notify_all();
    for (auto& w : workers_)
      if (w.joinable()) w.join();
  }
  void run(unsigned worker) {
    while (true) {
      std::pair<std::size_t, std::string> batch;
      {
        std::unique_lock<std::mutex> l(m_);
        ready_.wait(l, [&] { return !queue_.empty() || closed_ || failure_; });
        if (queue_.empty() || failure_) return;
        batch = std::move(queue_.front());
        queue_.pop_front();
      }
      room_.notify_one();
      try {
        parse_(batch.second, batch.first, worker);
        std::lock_guard<std::mutex> l(m_);
        if (spare_.size() < depth_ + workers_.size()) spare_.push_back(std::move(batch.second));
      } catch (...) {
        std::lock_guard<std::mutex> l(m_);
        if (!failure_ || batch.first < failed_at_) {
          failure_ = std::current_exception();
          failed_at_ = batch.first;
        }
        queue_.clear();
        room_.notify_all();
        ready_.notify_all();
        return;
      }
    }
  }

  ParseFn parse_;
  std::size_t const depth_;
  std::mutex m_;
  std::condition_variable ready_, room_;
  std::deque<std::pair<std::size_t, std::string>> queue_;
  std::vector<std::string> spare_;
  std::size_t next_ = 0;
  bool closed_ = false;
  std::exception_ptr failure_;
  std::size_t failed_at_ = 0;
  std::vector<std::thread> workers_;
};

// The first byte in [at, end) that `stop` marks, or end. A table look-up per
// byte: the strings are mostly short keys, where a library search costs more
// to start than it saves.
inline char const* next_stop(bool const (&stop)[256], char const* at, char const* end) {
  while (end - at >= 4) {
    if (stop[static_cast<unsigned char>(at[0])]) return at;
    if (stop[static_cast<unsigned char>(at[1])]) return at + 1;
    if (stop[static_cast<unsigned char>(at[2])]) return at + 2;
    if (stop[static_cast<unsigned char>(at[3])]) return at + 3;
    at += 4;
  }
  while (at < end && !stop[static_cast<unsigned char>(*at)]) ++at;
  return at;
}

// The next byte an outline looks at: a backslash, a quote, a bracket or a
// comma. Sixteen bytes at a time where the processor allows, since every byte
// of a file of hundreds of MB passes here and most of them are comment text.
inline char const* next_mark(bool const (&stop)[256], char const* at, char const* end) {
#if defined(__SSE2__)
  __m128i const quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), comma = _mm_set1_epi8(',');
  // '[' and ']' differ from '{' and '}' only in the bit 0x20.
  __m128i const lower = _mm_set1_epi8(0x20), opens = _mm_set1_epi8('{'), closes = _mm_set1_epi8('}');
  while (end - at >= 16) {
    __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(at));
    __m128i const folded = _mm_or_si128(v, lower);
    __m128i const hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
        _mm_or_si128(_mm_cmpeq_epi8(v, comma),
                     _mm_or_si128(_mm_cmpeq_epi8(folded, opens), _mm_cmpeq_epi8(folded, closes))));
    if (int const bits = _mm_movemask_epi8(hit)) return at + __builtin_ctz(static_cast<unsigned>(bits));
    at += 16;
  }
#endif
  return next_stop(stop, at, end);
}

// What one pass over a chunk of the comment list tells for either state
// the chunk may start in: outside a string (side[0]) or inside one
// (side[1]). An unescaped quote flips between the two, so one pass serves
// both: a byte seen after an even number of them is outside a string when
// the chunk starts outside, after an odd number when it starts inside
// (a backslash escapes the next byte either way; outside a string the
// parser refuses one). Depths are relative to the chunk's start; commas are
// kept for the depths an element boundary may have, -d for d < REACH.
struct Outline {
  static constexpr int REACH = 8;
  static constexpr std::size_t NONE = SIZE_MAX;
  struct Side {
    int depth = 0, max = 0, min = 0;
    std::size_t first_comma[REACH], last_comma[REACH];
    Side() {
      std::fill(std::begin(first_comma), std::end(first_comma), NONE);
      std::fill(std::begin(last_comma), std::end(last_comma), NONE);
    }
  };
  Side side[2];
  bool flips = false;
};

struct WalkTable {
  unsigned char kind[256] = {};  // 0 nothing, 1 backslash, 2 quote, 3 opens, 4 closes, 5 comma
  bool stop[256] = {};
  constexpr WalkTable() {
    kind[static_cast<unsigned char>('\\')] = 1;
    kind[static_cast<unsigned char>('"')] = 2;
    kind[static_cast<unsigned char>('{')] = kind[static_cast<unsigned char>('[')] = 3;
    kind[static_cast<unsigned char>('}')] = kind[static_cast<unsigned char>(']')] = 4;
    kind[static_cast<unsigned char>(',')] = 5;
    for (int c = 0; c < 256; ++c) stop[c] = kind[c] != 0;
  }
};
constexpr WalkTable WALK;

Outline outline_of(char const* p, std::size_t n) {
  Outline o;
  int k = 0;
  char const* const end = p + n;
  for (char const* at = next_mark(WALK.stop, p, end); at < end; at = next_mark(WALK.stop, at + 1, end)) {
    switch (WALK.kind[static_cast<unsigned char>(*at)]) {
      case 1:
        if (at + 1 < end) ++at;
        break;
      case 2:
        k ^= 1;
        break;
      case 3: {
        Outline::Side& s = o.side[k];
        if (++s.depth > s.max) s.max = s.depth;
        break;
      }
      case 4: {
        Outline::Side& s = o.side[k];
        if (--s.depth < s.min) s.min = s.depth;
        break;
      }
      default: {
        Outline::Side& s = o.side[k];
        if (s.depth <= 0 && s.depth > -Outline::REACH) {
          std::size_t const i = static_cast<std::size_t>(at - p);
          if (s.first_comma[-s.depth] == Outline::NONE) s.first_comma[-s.depth] = i;
          s.last_comma[-s.depth] = i;
        }
      }
    }
  }
  o.flips = k != 0;
  return o;
}

// Threads that outline chunks as they are read; outlines are taken in any
// order by number. Joined when destroyed, after the chunk at hand.
class Walkers {
 public:
  explicit Walkers(unsigned n) {
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
  }
  ~Walkers() {
    {
      std::lock_guard<std::mutex> l(m_);
      stop_ = true;
      jobs_.clear();
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
  }
  Walkers(Walkers const&) = delete;
  Walkers& operator=(Walkers const&) = delete;

  void add(std::size_t number, char const* p, std::size_t n) {
    {
      std::lock_guard<std::mutex> l(m_);
      jobs_.push_back({number, p, n});
    }
    work_.notify_one();
  }
  Outline take(std::size_t number) {
    std::unique_lock<std::mutex> l(m_);
    done_cv_.wait(l, [&] { return done_.count(number) != 0; });
    Outline o = done_[number];
    done_.erase(number);
    return o;
  }

 private:
  struct Job {
    std::size_t number;
    char const* p;
    std::size_t n;
  };
  void run() {
    while (true) {
      Job job;
      {
        std::unique_lock<std::mutex> l(m_);
        work_.wait(l, [&] { return stop_ || !jobs_.empty(); });
        if (stop_) return;
        job = jobs_.front();
        jobs_.pop_front();
      }
      Outline o = outline_of(job.p, job.n);
      {
        std::lock_guard<std::mutex> l(m_);
        done_[job.number] = o;
      }
      done_cv_.notify_all();
    }
  }
  std::mutex m_;
  std::condition_variable work_, done_cv_;
  std::deque<Job> jobs_;
  std::unordered_map<std::size_t, Outline> done_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Walks an information file without holding it: the comment list of a
// popular video runs to hundreds of MB, so its elements are cut out one by
// one and parsed in batches of a few MB; the other members are skipped or
// parsed on their own.
template <class Sink>
class InfoScanner {
 public:
  explicit InfoScanner(fs::path const& path) : f_(platform::open_c_file(path, "rb")) {
    if (!f_) throw OSError(std::string(std::strerror(errno)) + ": '" + path_to_utf8(path) + "'");
    buf_.resize(1 << 20);
  }
  ~InfoScanner() { std::fclose(f_); }
  InfoScanner(InfoScanner const&) = delete;
  InfoScanner& operator=(InfoScanner const&) = delete;

  void read(InfoFile& info, Sink& sink, std::uintmax_t file_size) {
    skip_ws();
    if (get() != '{') fail("the file is not a JSON object");
    skip_ws();
    if (peek() == '}') return;
    while (true) {
      skip_ws();
      std::string key;
      out_limit_ = MAX_JSON_BYTES;
      scan_string(&key);
      out_limit_ = SIZE_MAX;
      skip_ws();
      if (get() != ':') fail("':' expected");
      skip_ws();
      if (key == "\"comments\"" && peek() == '[') {
        sink.start(static_cast<std::size_t>(std::min<std::uintmax_t>(file_size / 300 + 16, 1u << 24)));
        read_comments(sink);
      } else if (key == "\"id\"" || key == "\"title\"" || key == "\"channel\"" || key == "\"uploader\"" ||
                 key == "\"channel_id\"" || key == "\"comment_count\"") {
        std::string value;
        scan_capped(&value);
        member(info, key, value);
      } else {
        scan_value(nullptr);
      }
      skip_ws();
      int c = get();
      if (c == '}') break;
      if (c != ',') fail("',' or '}' expected");
    }
  }

 private:
  [[noreturn]] void fail(char const* what) {
    throw Error(Failure::json_decode, std::string(what) + " at byte " + std::to_string(offset_ + pos_));
  }

  bool fill() {
    if (pos_ < len_) return true;
    offset_ += len_;
    if (buf_.size() < (1u << 20)) buf_.resize(1u << 20);
    len_ = std::fread(buf_.data(), 1, buf_.size(), f_);
    pos_ = 0;
    return len_ > 0;
  }
  int peek() { return fill() ? static_cast<unsigned char>(buf_[pos_]) : -1; }
  int get() { return fill() ? static_cast<unsigned char>(buf_[pos_++]) : -1; }
  void skip_ws() {
    for (int c = peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = peek()) ++pos_;
  }

  // A value copied out, refused past the size any document taken in may
  // have: one element or member is never held whole beyond it.
  void scan_capped(std::string* out) {
    out_limit_ = out->size() + MAX_JSON_BYTES;
    scan_value(out);
    out_limit_ = SIZE_MAX;
  }
  void check_size(std::string const* out) {
    if (out && out->size() > out_limit_) fail("value larger than the limit");
  }

  // A string with its quotes, copied to out when given.
  void scan_string(std::string* out) {
    if (get() != '"') fail("'\"' expected");
    if (out) *out += '"';
    while (true) {
      if (!fill()) fail("unterminated string");
      char const* begin = buf_.data() + pos_;
      char const* end = buf_.data() + len_;
      // memchr is the fast way through the long texts.
      char const* stop = static_cast<char const*>(std::memchr(begin, '"', static_cast<std::size_t>(end - begin)));
      if (!stop) stop = end;
      if (char const* slash = static_cast<char const*>(std::memchr(begin, '\\', static_cast<std::size_t>(stop - begin))))
        stop = slash;
      if (out) out->append(begin, stop);
      check_size(out);
      pos_ += static_cast<std::size_t>(stop - begin);
      if (stop == end) continue;
      int c = get();
      if (out) *out += static_cast<char>(c);
      if (c == '"') return;
      int escaped = get();  // the character after a backslash
      if (escaped < 0) fail("unterminated string");
      if (out) *out += static_cast<char>(escaped);
    }
  }

  // Any value, copied to out when given.
  void scan_value(std::string* out) {
    int c = peek();
    if (c == '"') return scan_string(out);
    if (c == '{' || c == '[') {
      // Runs between strings are copied whole.
      int depth = 0;
      while (true) {
        if (!fill()) fail("unterminated value");
        char const* begin = buf_.data() + pos_;
        char const* end = buf_.data() + len_;
        char const* at = begin;
        bool closed = false;
        for (; at < end; ++at) {
          char const ch = *at;
          if (ch == '"') break;
          if (ch == '{' || ch == '[') {
            // Inside the file's own object (and a batch's list): the same
            // limit as every document taken in.
            if (++depth >= MAX_JSON_DEPTH) fail("nesting deeper than the limit");
          } else if ((ch == '}' || ch == ']') && --depth == 0) {
            ++at;
            closed = true;
            break;
          }
        }
        if (out) out->append(begin, at);
        check_size(out);
        pos_ += static_cast<std::size_t>(at - begin);
        if (closed) return;
        if (at < end) scan_string(out);
      }
    }
    // number, true, false, null
    while (c >= 0 && c != ',' && c != '}' && c != ']' && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      ++pos_;
      if (out) *out += static_cast<char>(c);
      c = peek();
    }
  }

  // The list is read in chunks; walking threads outline every chunk (see
  // Outline) while this thread reads on and, chunk by chunk in file order,
  // picks the outline of the state the chunk starts in, cuts it at its last
  // comma between elements and hands the batches of whole elements to the
  // parsers. Telling strings, escapes and nesting apart is all a cut needs;
  // the parser checks the rest. A chunk the outline cannot settle (the list
  // ends in it, or it starts deeper than the outline reaches) is walked
  // here, knowing its state.
  void read_comments(Sink& sink) {
    get();  // '['
    unsigned const workers = std::max(1u, sink.workers());
    std::vector<std::unique_ptr<od::parser>> parsers;
    for (unsigned w = 0; w < workers; ++w) parsers.push_back(std::make_unique<od::parser>());
    BatchPipe pipe(workers, [&](std::string& b, std::size_t n, unsigned w) { parse_batch(b, n, w, *parsers[w], sink); });
    // One chunk never holds more than the largest element, so an element
    // that outgrows the limit spans chunks and is seen at their ends.
    std::size_t const CHUNK = std::clamp<std::size_t>(sink.batch_bytes(), 1, MAX_JSON_BYTES);
    // Declared before the walkers, which may still read them until joined.
    std::deque<std::pair<std::size_t, std::string>> ahead;  // chunks read, in order, with their number
    std::vector<std::string> spare;
    Walkers walkers(workers);
    std::size_t next = 0;
    bool at_end = false;

    // A chunk from the buffer's rest, then straight from the file; it never
    // ends in a backslash, so no escape is cut in two.
    auto read_chunk = [&]() -> bool {
      std::string chunk;
      if (!spare.empty()) {
        chunk = std::move(spare.back());
        spare.pop_back();
      }
      // From here on offset_ is where the file is read next.
      auto leave_buffer = [&] {
        offset_ += len_;
        pos_ = len_ = 0;
      };
      if (pos_ < len_) {
        std::size_t const take = std::min(CHUNK, len_ - pos_);
        chunk.assign(buf_.data() + pos_, take);
        pos_ += take;
      } else {
        if (len_) leave_buffer();
        // A spare chunk is as long already: its bytes are read over, not
        // cleared first.
        chunk.resize(CHUNK);
        std::size_t const got = std::fread(chunk.data(), 1, CHUNK, f_);
        chunk.resize(got);
        offset_ += got;
      }
      while (!chunk.empty() && chunk.back() == '\\') {
        if (pos_ < len_) {
          chunk += buf_[pos_++];
          continue;
        }
        if (len_) leave_buffer();
        int const c = std::fgetc(f_);
        if (c == EOF) break;
        chunk += static_cast<char>(c);
        ++offset_;
      }
      if (chunk.empty()) return false;
      // Where it stays (a short text moves with its string).
      ahead.emplace_back(next, std::move(chunk));
      walkers.add(next++, ahead.back().second.data(), ahead.back().second.size());
      return true;
    };

    std::string batch = pipe.take();
    batch = "[";
    std::size_t open = 0;  // bytes of the element not yet ended by a comma
    bool cut_any = false, in_string = false, parsing = true;
    int depth = 0;
    std::uintmax_t chunk_at = offset_ + pos_;  // where the chunk being settled starts in the file
    auto fail_here = [&](std::size_t at, char const* what) {
      throw Error(Failure::json_decode, std::string(what) + " at byte " + std::to_string(chunk_at + at));
    };
    // The bytes up to a comma between elements end the batch.
    auto cut = [&](char const* p, std::size_t first, std::size_t last) {
      if (open + first > MAX_JSON_BYTES) fail_here(first, "value larger than the limit");
      batch.append(p, last);
      if (batch.find_first_not_of(" \t\r\n", 1) == std::string::npos) fail_here(last, "value expected");
      batch += ']';
      parsing = pipe.push(std::move(batch));
      cut_any = true;
      batch = pipe.take();
      batch = "[";
    };
    // The chunk's first `upto` bytes: whole elements end the batch at the
    // last comma between them, the rest begins the next.
    auto settle = [&](char const* p, std::size_t upto, std::size_t first, std::size_t last) {
      if (first == Outline::NONE) {
        batch.append(p, upto);
        open += upto;
      } else {
        cut(p, first, last);
        batch.append(p + last + 1, upto - last - 1);
        open = upto - last - 1;
      }
      if (open > MAX_JSON_BYTES) fail_here(upto, "value larger than the limit");
    };

    bool closed = false;
    while (parsing && !closed) {
      while (ahead.size() < workers + 2 && !at_end)
        if (!read_chunk()) at_end = true;
      if (ahead.empty()) fail_here(0, "unterminated list");
      Outline const outline = walkers.take(ahead.front().first);
      std::string chunk = std::move(ahead.front().second);
      ahead.pop_front();
      char const* const p = chunk.data();
      std::size_t const n = chunk.size();
      Outline::Side const& side = outline.side[in_string ? 1 : 0];
      if (depth < Outline::REACH && side.min > -(depth + 1) && depth + side.max < MAX_JSON_DEPTH) {
        settle(p, n, side.first_comma[depth], side.last_comma[depth]);
        in_string ^= outline.flips;
        depth += side.depth;
      } else {
        // Walked here: where the list ends, and any failure at its byte.
        Outline::Side known;
        std::size_t end = Outline::NONE;
        walk_known(p, n, in_string, depth, known, end, chunk_at);
        std::size_t const upto = end == Outline::NONE ? n : end;
        settle(p, upto, known.first_comma[0], known.last_comma[0]);
        if (end != Outline::NONE) {
          closed = true;
          // The rest of the file's object, with the chunks read past the
          // list, is read as before.
          std::string rest(p + end + 1, n - end - 1);
          for (auto& [later, bytes] : ahead) {
            (void)walkers.take(later);
            rest += bytes;
          }
          ahead.clear();
          if (pos_ < len_) rest.append(buf_.data() + pos_, len_ - pos_);
          buf_ = std::move(rest);
          pos_ = 0;
          len_ = buf_.size();
          offset_ = chunk_at + end + 1;
          break;
        }
      }
      chunk_at += n;
      if (spare.size() < workers + 2) spare.push_back(std::move(chunk));
    }
    if (parsing && closed) {
      bool const blank = batch.find_first_not_of(" \t\r\n", 1) == std::string::npos;
      if (blank && cut_any) fail_here(0, "value expected");
      if (!blank) {
        batch += ']';
        pipe.push(std::move(batch));
      }
    }
    pipe.finish();
  }

  // A chunk walked from a known state, which it leaves as the chunk ends:
  // its commas between elements into `out` (at depth 0), and where the
  // list's closing bracket is.
  static void walk_known(char const* p, std::size_t n, bool& in_string, int& depth, Outline::Side& out,
                         std::size_t& end, std::uintmax_t chunk_at) {
    auto fail_at = [&](std::size_t at, char const* what) {
      throw Error(Failure::json_decode, std::string(what) + " at byte " + std::to_string(chunk_at + at));
    };
    for (std::size_t i = 0; i < n; ++i) {
      char const ch = p[i];
      if (in_string) {
        if (ch == '\\') ++i;
        else if (ch == '"') in_string = false;
        continue;
      }
      if (ch == '"') {
        in_string = true;
      } else if (ch == '{' || ch == '[') {
        if (++depth >= MAX_JSON_DEPTH) fail_at(i, "nesting deeper than the limit");
      } else if (ch == '}' || ch == ']') {
        if (depth > 0) {
          --depth;
        } else if (ch == ']') {
          end = i;
          return;
        } else {
          fail_at(i, "',' or ']' expected");
        }
      } else if (ch == ',' && depth == 0) {
        if (out.first_comma[0] == Outline::NONE) out.first_comma[0] = i;
        out.last_comma[0] = i;
      }
    }
  }

  static void parse_batch(std::string& batch, std::size_t n, unsigned worker, od::parser& parser, Sink& sink) {
    std::size_t const len = batch.size();
    batch.append(simdjson::SIMDJSON_PADDING, ' ');
    sink.begin(worker);
    od::document doc = parser.iterate(batch.data(), len, batch.size());
    for (auto item : doc.get_array()) {
      od::value element = item.value();
      if (element.type() == od::json_type::object) sink.add(worker, element.get_object());
    }
    sink.end(n, worker);
  }

  void member(InfoFile& info, std::string const& key, std::string const& raw) {
    if (raw.empty()) fail("value expected");
    // Inside a list: a document of a lone scalar reads differently.
    std::string value = "[" + raw + "]";
    std::size_t const len = value.size();
    value.append(simdjson::SIMDJSON_PADDING, ' ');
    od::document doc = parser_.iterate(value.data(), len, value.size());
    od::value v = *doc.get_array().begin();
    if (key == "\"id\"") info.id = text_value(v);
    else if (key == "\"title\"") info.title = text_value(v);
    else if (key == "\"channel\"") info.channel = text_value(v);
    else if (key == "\"uploader\"") info.uploader = text_value(v);
    else if (key == "\"channel_id\"") info.channel_id = text_value(v);
    else if (key == "\"comment_count\"") info.comment_count = int_value(v);
  }

  std::FILE* f_;
  std::string buf_;
  std::size_t pos_ = 0, len_ = 0;
  std::uintmax_t offset_ = 0;
  std::size_t out_limit_ = SIZE_MAX;
  od::parser parser_;
};

}  // namespace

namespace {

constexpr std::size_t DEFAULT_BATCH = 4u << 20;

// Comments as full records, on one parser, in file order.
struct RowSink {
  std::vector<YtComment>& comments;
  unsigned workers() const { return 1; }
  std::size_t batch_bytes() const { return DEFAULT_BATCH; }
  void start(std::size_t expected) {
    comments.clear();
    comments.reserve(expected);
  }
  void begin(unsigned) {}
  void add(unsigned, od::object object) { comments.push_back(read_comment(object)); }
  void end(std::size_t, unsigned) {}
  void finish() {}
};

// Comments into a pool: only what their rows show, the text already trimmed
// and the date already written. Each parser fills a pool and a date table of
// its own and a list per batch; finish() puts the lists back in file order
// under one date table.
class PoolSink {
 public:
  PoolSink(PooledComments& out, PooledReadOptions const& options)
      : out_(out), batch_bytes_(std::max<std::size_t>(1, options.batch_bytes)), workers_(options.parsers) {}
  unsigned workers() const { return static_cast<unsigned>(workers_.size()); }
  std::size_t batch_bytes() const { return batch_bytes_; }
  void start(std::size_t) {}
  void begin(unsigned w) {
    workers_[w].list.clear();
    workers_[w].list.reserve(batch_bytes_ / 400 + 16);
  }
  void add(unsigned w, od::object object) { workers_[w].add(object); }
  void end(std::size_t n, unsigned w) {
    std::lock_guard<std::mutex> l(m_);
    if (batches_.size() <= n) batches_.resize(n + 1);
    batches_[n] = {w, std::move(workers_[w].list)};
  }
  void finish() {
    std::size_t total = 0;
    for (auto const& b : batches_) total += b.second.size();
    out_.list.clear();
    out_.list.reserve(total);
    // Each parser's date numbers into the shared table's.
    std::vector<std::vector<std::uint32_t>> dates(workers_.size());
    std::unordered_map<std::string_view, std::uint32_t> index;
    for (std::size_t w = 0; w < workers_.size(); ++w) {
      for (std::string const& d : workers_[w].dates) {
        if (d.empty()) {
          dates[w].push_back(0);
          continue;
        }
        auto [it, added] = index.try_emplace(d, static_cast<std::uint32_t>(out_.dates.size()));
        if (added) out_.dates.push_back(d);
        dates[w].push_back(it->second);
      }
    }
    for (auto& [w, list] : batches_) {
      std::vector<std::uint32_t> const& to = dates[w];
      for (PooledComment c : list) {
        c.date = to[c.date];
        out_.list.push_back(c);
      }
      std::vector<PooledComment>().swap(list);
    }
    batches_.clear();
    for (Worker& w : workers_) out_.pool.adopt(std::move(w.pool));
  }

 private:
  struct Worker {
    TextPool pool;
    std::vector<PooledComment> list;
    std::vector<std::string> dates{std::string()};  // dates[0] is "no date"

    void add(od::object object) {
      std::string_view id, parent, author, text;
      bool owner = false, pinned = false;
      std::int64_t likes = 0, timestamp = 0;
      for (auto field : object) {
        od::raw_json_string key = field.key();
        od::value v = field.value();
        // Views stay valid until the next batch; a later member of the same
        // name wins, as in a parsed object.
        if (key == "id") id = text_view(v);
        else if (key == "parent") parent = text_view(v);
        else if (key == "author") author = text_view(v);
        else if (key == "text") text = text_view(v);
        else if (key == "author_is_uploader") owner = truth_value(v);
        else if (key == "is_pinned") pinned = truth_value(v);
        else if (key == "like_count") likes = int_value(v);
        else if (key == "timestamp") timestamp = int_value(v);
      }
      text = trimmed(text);
      PooledComment c;
      c.top = parent.empty() || parent == "root";
      if (c.top) parent = {};
      c.id_len = length(id);
      c.parent_len = length(parent);
      c.author_len = length(author);
      c.text_len = length(text);
      char* p = pool.allocate(std::size_t{c.id_len} + c.parent_len + c.author_len + c.text_len + 2);
      c.data = p;
      auto put = [&p](std::string_view part, bool end) {
        if (!part.empty()) std::memcpy(p, part.data(), part.size());
        p += part.size();
        if (end) *p++ = '\0';
      };
      put(id, false);
      put(parent, false);
      put(author, true);
      put(text, true);
      c.id_hash = hash_id(id);
      c.parent_hash = c.top ? 0 : hash_id(parent);
      c.likes = likes;
      c.owner = owner;
      c.pinned = pinned;
      // Looked at here, on a parsing thread, so the workbook's writer does
      // not have to.
      c.cells_ready = xlsx_cell_ready(author) && xlsx_cell_ready(text);
      c.date = timestamp != 0 ? date_of(timestamp) : 0;
      list.push_back(c);
    }

    // The date text of a time, shared by every comment of the same local day.
    // A day is cached as the span from its local midnight to the next, once
    // both ends show that day at 00:00:00 and 23:59:59 (a day with a clock
    // change fails the test and is written time by time).
    std::uint32_t date_of(std::int64_t ts) {
      std::int64_t const key = ts >= 0 ? ts / 86400 : (ts - 86399) / 86400;
      auto bucket = days_.find(key);
      if (bucket != days_.end())
        for (Day const& d : bucket->second)
          if (ts >= d.from && ts < d.to) return d.date;
      std::string const full = local_time_text(ts, "%Y-%m-%d %H:%M:%S");
      if (full.size() != 19) return intern(local_time_text(ts, "%Y-%m-%d"));
      std::string date = full.substr(0, 10);
      std::uint32_t const index = intern(date);
      int const h = std::stoi(full.substr(11, 2)), m = std::stoi(full.substr(14, 2)), s = std::stoi(full.substr(17, 2));
      std::int64_t const from = ts - (h * 3600 + m * 60 + s);
      std::int64_t const to = from + 86400;
      if (local_time_text(from, "%Y-%m-%d %H:%M:%S") == date + " 00:00:00" &&
          local_time_text(to - 1, "%Y-%m-%d %H:%M:%S") == date + " 23:59:59") {
        std::int64_t const first = from >= 0 ? from / 86400 : (from - 86399) / 86400;
        std::int64_t const last = (to - 1) >= 0 ? (to - 1) / 86400 : (to - 86400) / 86400;
        for (std::int64_t k = first; k <= last; ++k) days_[k].push_back({from, to, index});
      }
      return index;
    }
    std::uint32_t intern(std::string const& date) {
      if (date.empty()) return 0;
      auto [it, added] = date_index_.try_emplace(date, static_cast<std::uint32_t>(dates.size()));
      if (added) dates.push_back(date);
      return it->second;
    }

    struct Day {
      std::int64_t from, to;
      std::uint32_t date;
    };
    std::unordered_map<std::int64_t, std::vector<Day>> days_;
    std::unordered_map<std::string, std::uint32_t> date_index_;
  };

  static std::uint32_t length(std::string_view text) {
    if (text.size() > UINT32_MAX) throw Error(Failure::json_decode, "a text longer than 4 GB");
    return static_cast<std::uint32_t>(text.size());
  }

  // Unicode white space off both ends, without a copy when there is none.
  static std::string_view trimmed(std::string_view text) {
    if (text.empty() || (!maybe_space_at_start(text) && !maybe_space_at_end(text))) return text;
    std::size_t const lead = text.size() - trim_left(text).size();
    return text.substr(lead, trim(text).size());
  }
  // Every white space character starts with one of these bytes.
  static bool maybe_space_lead(unsigned char c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0xC2 || c == 0xE1 || c == 0xE2 ||
           c == 0xE3;
  }
  static bool maybe_space_at_start(std::string_view text) {
    return maybe_space_lead(static_cast<unsigned char>(text.front()));
  }
  static bool maybe_space_at_end(std::string_view text) {
    std::size_t at = text.size() - 1;
    while (at > 0 && text.size() - at < 4 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return maybe_space_lead(static_cast<unsigned char>(text[at])) ||
           (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  }

  PooledComments& out_;
  std::size_t const batch_bytes_;
  std::vector<Worker> workers_;
  std::mutex m_;
  std::vector<std::pair<unsigned, std::vector<PooledComment>>> batches_;
};

// Parsers for the compact reader: a few, as the machine has cores to spare.
unsigned parsers_for(unsigned asked) {
  if (asked > 0) return asked;
  unsigned const cores = std::thread::hardware_concurrency();
  return std::clamp(cores / 2, 1u, 4u);
}

template <class Sink>
void scan_info_file(fs::path const& path, InfoFile& info, Sink& sink) {
  std::error_code ec;
  std::uintmax_t size = fs::file_size(path, ec);
  try {
    InfoScanner<Sink> scanner(path);
    scanner.read(info, sink, ec ? 0 : size);
    sink.finish();
  } catch (simdjson::simdjson_error const& e) {
    throw Error(Failure::json_decode, e.what());
  }
}

}  // namespace

InfoFile read_info_file(fs::path const& path) {
  InfoFile info;
  RowSink sink{info.comments};
  scan_info_file(path, info, sink);
  return info;
}

std::pair<InfoFile, PooledComments> read_info_pooled(fs::path const& path, PooledReadOptions const& options) {
  std::pair<InfoFile, PooledComments> out;
  PooledReadOptions o = options;
  o.parsers = parsers_for(o.parsers);
  PoolSink sink(out.second, o);
  scan_info_file(path, out.first, sink);
  return out;
}

CommentMeta meta_of(InfoFile const& info, std::string const& url, std::string_view short_host) {
  CommentMeta meta;
  meta.video_id = !info.id.empty() ? info.id : video_id_of(url, short_host);
  meta.title = !info.title.empty() ? info.title : url;
  meta.channel = !info.channel.empty() ? info.channel : info.uploader;
  meta.channel_id = info.channel_id;
  meta.comment_count = info.comment_count;
  meta.source = "ytdlp";
  meta.date_exact = false;
  return meta;
}

CommentRows group_rows(std::vector<YtComment> comments, int limit) {
  std::size_t const n = comments.size();
  limit = std::max(1, limit);

  std::vector<std::size_t> heads;
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    if (comments[k].is_top()) heads.push_back(k);
    index[comments[k].id] = k;  // a later comment of the same id wins
  }

  // Thread root of every reply: walk the parents; a missing parent or a loop
  // falls back to the reply id's part before the first dot. Walks that reach
  // a top-level comment are remembered, so long chains cost one walk.
  constexpr std::int64_t UNKNOWN = -1, BROKEN = -2;
  std::vector<std::int64_t> reached(n, UNKNOWN);
  std::vector<std::size_t> stamp(n, 0);
  std::vector<std::size_t> path;
  std::unordered_map<std::string_view, std::uint32_t> group_of;
  std::vector<std::uint32_t> reply_group(n, UINT32_MAX);
  std::vector<std::uint32_t> group_size;
  for (std::size_t k = 0; k < n; ++k) {
    YtComment const& reply = comments[k];
    if (reply.is_top()) continue;
    path.clear();
    std::int64_t result = BROKEN;
    std::size_t cur = k;
    std::size_t const walk = k + 1;
    while (true) {
      if (reached[cur] != UNKNOWN) {
        result = reached[cur];
        break;
      }
      YtComment const& c = comments[cur];
      if (c.is_top()) {
        result = static_cast<std::int64_t>(cur);
        break;
      }
      auto it = index.find(c.parent);
      if (it == index.end() || stamp[it->second] == walk) break;
      stamp[it->second] = walk;
      path.push_back(it->second);
      cur = it->second;
    }
    for (std::size_t p : path)
      if (!comments[p].is_top()) reached[p] = result;
    std::string_view root;
    if (result >= 0) {
      root = comments[static_cast<std::size_t>(result)].id;
    } else {
      root = reply.id;
      root = root.substr(0, root.find('.'));
    }
    auto [g, added] = group_of.try_emplace(root, static_cast<std::uint32_t>(group_size.size()));
    if (added) group_size.push_back(0);
    reply_group[k] = g->second;
    ++group_size[g->second];
  }

  // Replies of every group, in file order.
  std::vector<std::size_t> start(group_size.size() + 1, 0);
  for (std::size_t g = 0; g < group_size.size(); ++g) start[g + 1] = start[g] + group_size[g];
  std::vector<std::size_t> members(start.back());
  std::vector<std::size_t> fill(start.begin(), start.end() - 1);
  for (std::size_t k = 0; k < n; ++k)
    if (reply_group[k] != UINT32_MAX) members[fill[reply_group[k]]++] = k;

  CommentRows rows;
  rows.reserve(n);
  // The first row of a comment takes its texts over (ids stay: the index
  // points into them); a second row of it, under a repeated head id, copies.
  constexpr std::size_t NONE = SIZE_MAX;
  std::vector<std::size_t> row_of(n, NONE);
  auto make_row = [&](std::size_t k) {
    if (row_of[k] != NONE) return rows[row_of[k]];
    YtComment& c = comments[k];
    row_of[k] = rows.size();
    CommentRow row;
    row.author = std::move(c.author);
    row.author_id = std::move(c.author_id);
    row.author_url = std::move(c.author_url);
    row.is_owner = c.author_is_uploader;
    row.is_pinned = c.is_pinned;
    row.is_hearted = c.is_favorited;
    row.text = trim(c.text);
    c.text = std::string();
    row.likes = c.like_count;
    row.date = c.timestamp != 0 ? local_time_text(c.timestamp, "%Y-%m-%d") : "";
    row.date_exact = false;
    row.date_raw = std::move(c.time_text);
    return row;
  };

  std::vector<bool> placed(n, false);
  std::size_t const kept = std::min<std::size_t>(heads.size(), static_cast<std::size_t>(limit));
  for (std::size_t i = 1; i <= kept; ++i) {
    std::size_t h = heads[i - 1];
    auto g = group_of.find(comments[h].id);
    std::size_t from = 0, to = 0;
    if (g != group_of.end()) {
      from = start[g->second];
      to = start[g->second + 1];
    }
    CommentRow head = make_row(h);
    head.no = static_cast<std::int64_t>(i);
    head.sub = 0;
    head.label = std::to_string(i);
    head.replies = static_cast<std::int64_t>(to - from);
    rows.push_back(std::move(head));
    placed[h] = true;
    for (std::size_t j = 1; from + j - 1 < to; ++j) {
      std::size_t r = members[from + j - 1];
      CommentRow reply = make_row(r);
      reply.no = static_cast<std::int64_t>(i);
      reply.sub = static_cast<std::int64_t>(j);
      reply.label = std::to_string(i) + "-" + std::to_string(j);
      rows.push_back(std::move(reply));
      placed[r] = true;
    }
  }

  if (heads.size() <= static_cast<std::size_t>(limit)) {
    // Placed goes by id: a copy of a placed comment is not listed again.
    std::unordered_set<std::string_view> left;
    for (std::size_t k = 0; k < n; ++k)
      if (!placed[k]) left.insert(comments[k].id);
    if (!left.empty()) {
      for (std::size_t k = 0; k < n; ++k)
        if (placed[k]) left.erase(comments[k].id);
      std::int64_t const base = static_cast<std::int64_t>(kept);
      std::int64_t extra = 0;
      for (std::size_t k = 0; k < n; ++k) {
        if (placed[k] || !left.count(comments[k].id)) continue;
        CommentRow row = make_row(k);
        row.no = base + ++extra;
        if (comments[k].is_top()) {
          row.sub = 0;
          row.label = std::to_string(row.no);
        } else {
          row.sub = 1;
          row.label = std::to_string(row.no) + "-?";
        }
        rows.push_back(std::move(row));
      }
    }
  }
  return rows;
}

namespace {

// Runs the collector and hands its information file to `read`, inside the
// working folder that goes with it.
template <class Read>
auto collect(std::string const& url, fs::path const& ytdlp, std::string const& order, int limit,
             ProgressFn const& on_progress, platform::SpawnOptions const& popen_kw, ProcFn const& on_proc,
             Read read) {
  auto progress = [&](int pct, std::string const& status) {
    if (on_progress) on_progress(pct, status);
  };
  limit = std::max(1, limit);
  // yt-dlp would read such an address as one of its options.
  if (!url.empty() && url.front() == '-')
    throw CommentsError("지원하지 않는 주소입니다. 유튜브 영상·재생목록 링크가 맞는지 확인하세요.");

  WorkDir work;
  std::string const output_template = path_to_utf8(work.path() / "c");
  progress(4, "댓글을 받는 중");

  platform::SpawnOptions options = popen_kw;
  options.argv = ytdlp_comment_args(path_to_utf8(ytdlp), url, order, limit, output_template);
  options.out = platform::SpawnOptions::Out::Pipe;
  options.merge_err = true;
  options.stdin_null = true;
  auto proc = std::make_shared<platform::ChildProcess>(platform::ChildProcess::spawn(options));
  if (on_proc) on_proc(proc);

  std::string raw;
  while (proc->read_line(raw)) {
    std::string line = trim(utf8_replace_invalid(raw));
    if (auto report = comment_progress(line)) progress(report->first, report->second);
  }
  proc->wait_and_end_tree();

  fs::path const info_path = work.path() / "c.info.json";
  std::error_code ec;
  if (!fs::is_regular_file(info_path, ec))
    throw CommentsError("댓글을 받지 못했습니다. 댓글이 꺼진 영상이거나 주소가 잘못됐을 수 있습니다.");
  auto result = read(info_path, limit);
  progress(82, "댓글 " + std::to_string(result.second.size()) + "개 정리 완료");
  return result;
}

constexpr char NO_COMMENTS[] = "이 영상에서는 댓글을 하나도 받지 못했습니다(댓글이 꺼져 있을 수 있습니다).";

}  // namespace

std::pair<CommentMeta, CommentRows> fetch_ytdlp(settings::Services const& services, std::string const& url,
                                                fs::path const& ytdlp,
                                                std::string const& order, int limit,
                                                ProgressFn const& on_progress, StopFn const&,
                                                platform::SpawnOptions const& popen_kw, ProcFn const& on_proc) {
  return collect(url, ytdlp, order, limit, on_progress, popen_kw, on_proc, [&](fs::path const& info_path, int n) {
    InfoFile info = read_info_file(info_path);
    std::error_code ec;
    fs::remove(info_path, ec);
    CommentMeta meta = meta_of(info, url, services.youtube_short_host);
    if (info.comments.empty()) throw CommentsError(NO_COMMENTS);
    CommentRows rows = group_rows(std::move(info.comments), n);
    return std::pair<CommentMeta, CommentRows>{std::move(meta), std::move(rows)};
  });
}

std::pair<CommentMeta, CommentTable> fetch_ytdlp_table(settings::Services const& services, std::string const& url,
                                                       fs::path const& ytdlp,
                                                       std::string const& order, int limit,
                                                       ProgressFn const& on_progress,
                                                       platform::SpawnOptions const& popen_kw,
                                                       ProcFn const& on_proc) {
  return collect(url, ytdlp, order, limit, on_progress, popen_kw, on_proc, [&](fs::path const& info_path, int n) {
    auto [info, comments] = read_info_pooled(info_path);
    std::error_code ec;
    fs::remove(info_path, ec);
    CommentMeta meta = meta_of(info, url, services.youtube_short_host);
    if (comments.list.empty()) throw CommentsError(NO_COMMENTS);
    CommentTable table = group_table(std::move(comments), n);
    return std::pair<CommentMeta, CommentTable>{std::move(meta), std::move(table)};
  });
}

}  // namespace vellomi::comments
