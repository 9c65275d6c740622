// Pure text helpers of the screen; no DOM here, so node can test them.

const MB = 1048576;

// Notices carry a friendly head, a blank line and the tool's raw text; the
// screen shows the head only.
export function first_paragraph(text) {
  const s = String(text ?? '').replace(/\r\n?/g, '\n').trim();
  const cut = s.search(/\n[ \t]*\n/);
  return (cut < 0 ? s : s.slice(0, cut)).trim();
}

// Names in square brackets are buttons the explanation asks the user to press,
// in order of first mention, without repeats.
export function bracket_names(text) {
  const names = [];
  for (const m of String(text ?? '').matchAll(/\[([^\[\]\n]+)\]/g)) {
    const name = m[1].trim();
    if (name && !names.includes(name)) names.push(name);
  }
  return names;
}

function one_decimal(x) {
  return (Math.round(x * 10) / 10).toFixed(1);
}

export function format_speed(bytes_per_second) {
  const v = Number(bytes_per_second);
  if (!Number.isFinite(v) || v <= 0) return '';
  return `${one_decimal(v / MB)} MB/s`;
}

// "34.5 / 120.0 MB", or only what arrived when the size is unknown.
// Below one MB a tenth says nothing, so two decimals there.
export function format_progress_size(downloaded, total) {
  const got = Number(downloaded) || 0;
  const tot = Number(total) || 0;
  if (got <= 0 && tot <= 0) return '';
  const digits = Math.max(got, tot) < MB ? 2 : 1;
  const mb = (x) => (x / MB).toFixed(digits);
  if (tot <= 0) return `${mb(got)} MB`;
  return `${mb(got)} / ${mb(tot)} MB`;
}

// An untitled job shows its address as a person would type it.
export function display_title(job) {
  const title = String(job.title || job.url || '');
  if (title !== job.url) return title;
  try {
    return decodeURI(title);
  } catch {
    return title;
  }
}

export function format_eta(seconds) {
  if (seconds === null || seconds === undefined || seconds === '') return '';
  const v = Math.floor(Number(seconds));
  if (!Number.isFinite(v) || v < 0) return '';
  const h = Math.floor(v / 3600);
  const m = Math.floor((v % 3600) / 60);
  const s = v % 60;
  if (h > 0) return `${h}시간 ${m}분 남음`;
  if (m > 0) return `${m}분 ${s}초 남음`;
  return `${s}초 남음`;
}

export function format_percent(p) {
  const v = Number(p);
  return `${(Number.isFinite(v) ? Math.min(100, Math.max(0, v)) : 0).toFixed(1)}%`;
}

// Playlist position while an entry of a list downloads.
export function format_position(item, items) {
  const i = Math.floor(Number(item) || 0);
  const n = Math.floor(Number(items) || 0);
  if (n <= 1 || i <= 0) return '';
  return `재생목록 ${i} / ${n}`;
}

export function base_name(path) {
  const s = String(path ?? '');
  const parts = s.split(/[\\/]/);
  return parts[parts.length - 1] || s;
}

// The subtitle's copy text: a .txt that is not the comment text file.
export function is_sub_text(path) {
  const name = base_name(path);
  const dot = name.lastIndexOf('.');
  if (dot < 0 || name.slice(dot).toLowerCase() !== '.txt') return false;
  return !name.slice(0, dot).endsWith(' - 댓글');
}

export function url_lines(text) {
  const seen = new Set();
  const out = [];
  for (const line of String(text ?? '').split(/\r?\n/)) {
    const u = line.trim();
    if (u && !seen.has(u)) {
      seen.add(u);
      out.push(u);
    }
  }
  return out;
}

// The engine's few plain English replies get Korean words on screen.
const ENGINE_WORDS = new Map([
  ['not found', '이 기능은 아직 준비되지 않았습니다.'],
  ['bad content-type', '요청 형식이 맞지 않습니다.'],
]);

export function screen_error(text) {
  const s = String(text ?? '').trim();
  return ENGINE_WORDS.get(s) ?? (first_paragraph(s) || '알 수 없는 오류가 났습니다.');
}

export const FINISHED_STATES = new Set(['done', 'error', 'canceled']);
export const ACTIVE_STATES = new Set(['queued', 'running']);

// A line the engine can be asked about: it starts as an http(s) address
// and has a host. (A local file's name may hold blanks; a sentence does not
// start with a scheme.)
export function is_web_address(line) {
  const s = String(line ?? '').trim();
  if (!/^https?:\/\//i.test(s)) return false;
  try {
    const u = new URL(s);
    return (u.protocol === 'http:' || u.protocol === 'https:') && u.hostname !== '';
  } catch {
    return false;
  }
}

// An address typed without its scheme ("www.youtube.com/watch?v=…",
// "youtu.be/…") is taken as https, as the engine takes it: a host name with
// a dot, then a path, query or fragment, and no blank.
export function with_scheme(line) {
  const s = String(line ?? '').trim();
  const bare = /^[a-z0-9](?:[a-z0-9-]*[a-z0-9])?(?:\.[a-z0-9](?:[a-z0-9-]*[a-z0-9])?)+(?::[0-9]{1,5})?[/?#]\S*$/i;
  return bare.test(s) ? `https://${s}` : s;
}

// The address box read line by line: the addresses to queue (without
// repeats) and the lines that are not addresses, with their line numbers.
export function read_addresses(text) {
  const urls = [];
  const bad = [];
  String(text ?? '').split(/\r?\n/).forEach((line, i) => {
    const s = with_scheme(line);
    if (!s) return;
    if (!is_web_address(s)) bad.push({ line: i + 1, text: s });
    else if (!urls.includes(s)) urls.push(s);
  });
  return { urls, bad };
}

// "1:02:03" or "3:05"; empty for an unknown length.
export function format_duration(seconds) {
  const v = Math.round(Number(seconds));
  if (!Number.isFinite(v) || v <= 0) return '';
  const h = Math.floor(v / 3600);
  const m = Math.floor((v % 3600) / 60);
  const s = String(v % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

// Seconds from a time as people write it: "2:15", "1:02:15" or "95";
// null for anything else (a later part of 60 or more included).
export function parse_clock(text) {
  const t = String(text ?? '').trim().replace(/\uff1a/g, ':');
  if (!/^\d{1,5}(:\d{1,2}){0,2}$/.test(t)) return null;
  const parts = t.split(':').map(Number);
  if (parts.slice(1).some((p) => p >= 60)) return null;
  return parts.reduce((total, p) => total * 60 + p, 0);
}

// The local date and time a job ended (Unix seconds); the year only when it
// is not this year's.
export function format_ended(unix_seconds, now = new Date()) {
  const v = Number(unix_seconds);
  if (!Number.isFinite(v) || v <= 0) return '';
  const d = new Date(v * 1000);
  const two = (n) => String(n).padStart(2, '0');
  const year = d.getFullYear() === now.getFullYear() ? '' : `${d.getFullYear()}년 `;
  return `${year}${d.getMonth() + 1}월 ${d.getDate()}일 ${two(d.getHours())}:${two(d.getMinutes())}`;
}

// Picked playlist positions (1-based) as the engine takes them: "1-3,5".
export function items_text(picked) {
  const nums = [...new Set(picked.map(Number).filter((n) => Number.isInteger(n) && n > 0))].sort((a, b) => a - b);
  const parts = [];
  for (let i = 0; i < nums.length;) {
    let j = i;
    while (j + 1 < nums.length && nums[j + 1] === nums[j] + 1) j++;
    parts.push(j - i >= 2 ? `${nums[i]}-${nums[j]}` : nums.slice(i, j + 1).join(','));
    i = j + 1;
  }
  return parts.join(',');
}

// How many entries an items text names ("1-3,5" → 4).
export function items_count(text) {
  let n = 0;
  for (const part of String(text ?? '').split(',')) {
    const m = /^\s*(\d+)\s*(?:-\s*(\d+)\s*)?$/.exec(part);
    if (!m) continue;
    n += m[2] === undefined ? 1 : Math.max(0, Number(m[2]) - Number(m[1]) + 1);
  }
  return n;
}

// The progress of everything still to do, 0 to 100, or null when nothing runs:
// the mean of the running and waiting jobs (a waiting one counts 0).
export function overall_percent(jobs) {
  const active = jobs.filter((j) => ACTIVE_STATES.has(j.state));
  if (active.length === 0) return null;
  const sum = active.reduce((s, j) => s + Math.min(100, Math.max(0, Number(j.percent) || 0)), 0);
  return sum / active.length;
}

export function page_title(base, percent) {
  return percent === null ? base : `${Math.floor(percent)}% · ${base}`;
}

export const LIVE_TEXT = '라이브 방송(또는 예정된 프리미어)입니다. 방송이 끝난 뒤 받아 주세요.';
