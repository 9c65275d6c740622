// Between the stored configuration record and the choices on screen.
// "댓글만" is not a mode of its own in the record: it is mode "none" with
// comments wanted.

export const DEFAULTS = Object.freeze({
  outdir: '',
  mode: 'video',
  want_comments: false,
  quality: 'best',
  openafter: false,
  embed_subs: false,
  concurrency: 2,
  auto_update: true,
  comment_order: 'top',
  comment_max: 500,
  login_browser: '',
  cookies_file: '',
  resume_interrupted: false,
  audio_format: 'm4a',
  audio_quality: '320k',
  embed_meta: true,
  rate_limit: 0,
  comment_csv: false,
  comment_html: false,
});

// The browsers whose login yt-dlp can read, as both browser menus offer them.
export const LOGIN_BROWSERS = [
  ['chrome', '크롬'], ['edge', '엣지'], ['whale', '웨일'], ['firefox', '파이어폭스'],
  ['brave', '브레이브'], ['opera', '오페라'], ['vivaldi', '비발디'], ['chromium', '크로미움'],
];

export const QUALITIES = ['best', '2160', '1440', '1080', '720', '480', '360'];
// "최대 속도" choices in bytes per second (yt-dlp's M is 1024 × 1024); 0 is none.
const MB = 1024 * 1024;
export const RATE_LIMITS = [0, MB / 2, MB, 2 * MB, 5 * MB, 10 * MB, 20 * MB];

export function rate_text(bytes) {
  if (!bytes) return '제한 없음';
  const mb = bytes / MB;
  const shown = mb >= 1 ? Math.round(mb * 10) / 10 : Math.max(0.01, Math.round(mb * 100) / 100);
  return `${shown} MB/s`;
}
export const AUDIO_FORMATS = ['m4a', 'mp3'];
export const AUDIO_QUALITIES = ['320k', '256k', '192k', '128k'];
const SCREEN_MODES = ['video', 'video_subs', 'subs', 'comments', 'audio'];

function as_bool(v, fallback) {
  return typeof v === 'boolean' ? v : fallback;
}

function as_whole(v, fallback, min) {
  const n = Math.floor(Number(v));
  return Number.isFinite(n) && n >= min ? n : fallback;
}

// The record as the screen holds it: screen_mode instead of mode.
export function from_config(config) {
  const c = { ...DEFAULTS, ...(config && typeof config === 'object' ? config : {}) };
  let screen_mode = SCREEN_MODES.includes(c.mode) ? c.mode : 'video';
  if (c.mode === 'none') screen_mode = 'comments';
  let quality = String(c.quality ?? 'best').trim();
  if (!/^\d+$/.test(quality)) quality = 'best';
  return {
    outdir: typeof c.outdir === 'string' ? c.outdir : '',
    screen_mode,
    // The user's own choice, kept while "댓글만" overrides it.
    want_comments: as_bool(c.want_comments, false),
    quality,
    embed_subs: as_bool(c.embed_subs, false),
    comment_order: c.comment_order === 'new' ? 'new' : 'top',
    comment_max: as_whole(c.comment_max, DEFAULTS.comment_max, 1),
    concurrency: as_whole(c.concurrency, DEFAULTS.concurrency, 1),
    rate_limit: as_whole(c.rate_limit, 0, 0),
    auto_update: as_bool(c.auto_update, true),
    openafter: as_bool(c.openafter, false),
    comment_csv: as_bool(c.comment_csv, false),
    comment_html: as_bool(c.comment_html, false),
    has_api_key: c.has_api_key === true,
    audio_format: AUDIO_FORMATS.includes(c.audio_format) ? c.audio_format : DEFAULTS.audio_format,
    audio_quality: AUDIO_QUALITIES.includes(c.audio_quality) ? c.audio_quality : DEFAULTS.audio_quality,
    embed_meta: as_bool(c.embed_meta, true),
    login_browser: typeof c.login_browser === 'string' && c.login_browser !== 'none' ? c.login_browser : '',
    cookies_file: typeof c.cookies_file === 'string' ? c.cookies_file : '',
    resume_interrupted: as_bool(c.resume_interrupted, false),
  };
}

// The configuration patch for the record; never carries the API key.
export function to_patch(s) {
  const comments_only = s.screen_mode === 'comments';
  return {
    outdir: s.outdir,
    mode: comments_only ? 'none' : s.screen_mode,
    want_comments: comments_only ? true : !!s.want_comments,
    quality: s.quality,
    openafter: !!s.openafter,
    embed_subs: !!s.embed_subs,
    concurrency: as_whole(s.concurrency, DEFAULTS.concurrency, 1),
    rate_limit: as_whole(s.rate_limit, 0, 0),
    auto_update: !!s.auto_update,
    comment_order: s.comment_order === 'new' ? 'new' : 'top',
    comment_max: as_whole(s.comment_max, DEFAULTS.comment_max, 1),
    comment_csv: !!s.comment_csv,
    comment_html: !!s.comment_html,
    audio_format: AUDIO_FORMATS.includes(s.audio_format) ? s.audio_format : DEFAULTS.audio_format,
    audio_quality: AUDIO_QUALITIES.includes(s.audio_quality) ? s.audio_quality : DEFAULTS.audio_quality,
    embed_meta: s.embed_meta !== false,
    login_browser: String(s.login_browser ?? ''),
    cookies_file: String(s.cookies_file ?? '').trim(),
    resume_interrupted: !!s.resume_interrupted,
  };
}

export function wants_video(screen_mode) {
  return screen_mode === 'video' || screen_mode === 'video_subs';
}

// The modes that fetch a subtitle, where its language can be picked.
export function wants_subs(screen_mode) {
  return screen_mode === 'video_subs' || screen_mode === 'subs';
}

// The modes where a part of one video can be asked for.
export function takes_section(screen_mode) {
  return screen_mode === 'video' || screen_mode === 'audio';
}
