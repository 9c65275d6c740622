// The screen: download form, settings, job list. It talks to the engine only
// through the JSON routes.

import { api } from './js/api.js';
import { register_action, run_action } from './js/actions.js';
import { HistoryPanel, RECEIVED_TEXT } from './js/history.js';
import { JobStore } from './js/job_store.js';
import { JobList } from './js/jobs.js';
import { Preview } from './js/preview.js';
import { from_config, rate_text, to_patch, wants_video, LOGIN_BROWSERS, QUALITIES, RATE_LIMITS } from './js/settings.js';
import {
  ACTIVE_STATES, format_percent, items_text, overall_percent, page_title, read_addresses, screen_error,
  with_scheme,
} from './js/text.js';
import { show_maint, show_tools, title_base } from './js/tools.js';
import { Upkeep } from './js/upkeep.js';
import { report_visibility } from './js/visibility.js';

// The phase of a job the last run left unfinished.
const INTERRUPTED_PHASE = '중단됨';
const POLL_BUSY_MS = 700;
const POLL_IDLE_MS = 4000;
const TOOLS_MS = 60000;

const $ = (id) => document.getElementById(id);

const state = {
  model: from_config(null),
  jobs: new JobStore(),
  tools: null,
  // The quality the user chose; the menu may show fewer heights for one video.
  quality_touched: false,
  poll_timer: 0,
  seen_states: new Map(), // job id → state seen by this page
  revealed: new Set(),
};

let status_timer = 0;
function say(text, bad = false) {
  const node = $('status');
  node.textContent = text;
  node.classList.toggle('bad', bad);
  clearTimeout(status_timer);
  status_timer = setTimeout(() => { node.textContent = ''; }, bad ? 12000 : 6000);
}

function fail(reply) {
  say(screen_error(reply && reply.error), true);
}


function ensure_quality_option(q) {
  const sel = $('quality');
  if (![...sel.options].some((o) => o.value === q)) {
    const opt = document.createElement('option');
    opt.value = q;
    opt.textContent = `${q}p`;
    sel.append(opt);
  }
}

// The quality menu: every height, or only those of the one video typed.
function show_qualities(heights) {
  const sel = $('quality');
  const wanted = heights && heights.length > 0
    ? ['best', ...heights.map(String)]
    : [...new Set([...QUALITIES, state.model.quality])];
  const now = [...sel.options].map((o) => o.value);
  if (JSON.stringify(now) !== JSON.stringify(wanted)) {
    sel.replaceChildren(...wanted.map((q) => {
      const opt = document.createElement('option');
      opt.value = q;
      opt.textContent = q === 'best' ? '최고 화질' : `${q}p`;
      return opt;
    }));
  }
  // The saved choice when offered, else the highest height below it.
  const q = state.model.quality;
  let shown = wanted.includes(q) ? q : 'best';
  if (!wanted.includes(q) && /^\d+$/.test(q)) shown = wanted.find((h) => h !== 'best' && Number(h) <= Number(q)) || 'best';
  sel.value = shown;
}

function apply_model(m) {
  $('outdir').value = m.outdir;
  for (const r of document.querySelectorAll('input[name="mode"]')) r.checked = r.value === m.screen_mode;
  if (!QUALITIES.includes(m.quality)) ensure_quality_option(m.quality);
  $('quality').value = m.quality;
  state.quality_touched = false;
  $('embed_subs').checked = m.embed_subs;
  $('audio_format').value = m.audio_format;
  $('audio_quality').value = m.audio_quality;
  $('want_comments').checked = m.want_comments;
  $('comment_order').value = m.comment_order;
  $('comment_max').value = String(m.comment_max);
  update_visibility();
}

function read_model() {
  const m = { ...state.model };
  m.outdir = $('outdir').value.trim();
  m.screen_mode = document.querySelector('input[name="mode"]:checked')?.value || 'video';
  // A menu cut down to one video's heights does not change the saved choice.
  if (state.quality_touched) m.quality = $('quality').value;
  m.embed_subs = $('embed_subs').checked;
  m.audio_format = $('audio_format').value;
  m.audio_quality = $('audio_quality').value;
  m.want_comments = $('want_comments').checked;
  m.comment_order = $('comment_order').value;
  const max = Math.floor(Number($('comment_max').value));
  m.comment_max = Number.isFinite(max) && max >= 1 ? max : state.model.comment_max;
  return m;
}

// Controls that do not apply to the chosen mode are hidden, not greyed.
function update_visibility() {
  const mode = document.querySelector('input[name="mode"]:checked')?.value || 'video';
  const video = wants_video(mode);
  const comments_only = mode === 'comments';
  $('quality-group').hidden = !video;
  $('audio-group').hidden = mode !== 'audio';
  // M4A keeps the best AAC as it is; only MP3 is encoded at a chosen rate.
  $('audio-quality-group').hidden = $('audio_format').value !== 'mp3';
  preview.set_mode(mode);
  // Putting a subtitle in belongs to the mode that fetches one.
  $('embed-group').hidden = mode !== 'video_subs';
  $('comments-group').hidden = comments_only;
  $('comments-only-label').hidden = !comments_only;
  $('comment-options').hidden = !(comments_only || $('want_comments').checked);
}

let save_timer = 0;

// Every request that saves settings goes out one after another: the engine
// answers requests on threads of their own, so two saves in flight could land
// in the other order and the older screen state would win.
// The screen's own model is updated before a save goes out, and a reply's
// record is taken only from the latest save, so no older reply undoes a
// newer change.
let save_chain = Promise.resolve();
let save_seq = 0;
function save_in_order(route, body) {
  const seq = ++save_seq;
  const run = save_chain.then(() => api(route, body)).then((reply) => {
    reply.latest = seq === save_seq;
    return reply;
  });
  save_chain = run.catch(() => {});
  return run;
}
function save_form_soon() {
  clearTimeout(save_timer);
  save_timer = setTimeout(save_form, 250);
}

// The settings patch of the screen. An empty folder is never sent: it only
// means the screen did not get the stored settings, and the engine keeps its own.
function form_patch(m) {
  const patch = to_patch(m);
  if (!patch.outdir) delete patch.outdir;
  return patch;
}

async function save_form() {
  clearTimeout(save_timer);
  state.model = read_model();
  const reply = await save_in_order('/api/config', form_patch(state.model));
  if (reply.ok && reply.config && reply.latest) state.model = from_config(reply.config);
  else if (!reply.ok && !reply.missing) fail(reply);
}

const MAX_URL_BYTES = 8192;
const URL_TOO_LONG_TEXT = '주소가 너무 깁니다. 영상 주소만 복사해 다시 붙여 넣어 주세요.';

function line_list(bad) {
  return bad.slice(0, 5).map((b) => `${b.line}번째`).join(', ') + (bad.length > 5 ? ' 등' : '');
}

// Counts the addresses in the box and names the lines that are not ones.
function show_address_count() {
  const { urls, bad } = read_addresses($('urls').value);
  const node = $('urls-count');
  const parts = [];
  if (urls.length > 0) parts.push(`주소 ${urls.length}개`);
  if (bad.length > 0) parts.push(`주소가 아닌 줄 ${bad.length}개(${line_list(bad)} 줄)는 받지 않습니다`);
  node.textContent = parts.join(' · ');
  node.classList.toggle('bad', bad.length > 0);
  // One line under the box: the count takes the keys' hint's place.
  $('urls-hint').hidden = parts.length > 0;
  $('urls').classList.toggle('has-bad', bad.length > 0);
  $('urls').setAttribute('aria-invalid', bad.length > 0 && urls.length === 0 ? 'true' : 'false');
  return { urls, bad };
}

function addresses_changed() {
  const { urls } = show_address_count();
  preview.update(urls);
}

async function start_download() {
  const { urls: typed, bad } = show_address_count();
  if (typed.length === 0) {
    say(bad.length > 0 ? `주소가 아닌 줄은 받지 않습니다: ${line_list(bad)} 줄. 유튜브 영상이나 재생목록 주소를 넣어 주세요.` : '받을 주소를 넣어 주세요.', true);
    $('urls').focus();
    return;
  }
  // Live broadcasts are refused before anything is queued.
  const live = typed.filter((u) => preview.refused(u));
  const urls = typed.filter((u) => !preview.refused(u));
  if (urls.length === 0) {
    say(preview.refused(live[0]), true);
    $('urls').focus();
    return;
  }
  const items = {};
  const items_total = {};
  for (const u of urls) {
    const p = preview.picks(u);
    if (!p) continue;
    if (p.picked.length === 0) {
      say('재생목록에서 받을 영상을 하나 이상 골라 주세요.', true);
      return;
    }
    items[u] = items_text(p.picked);
    items_total[u] = p.total;
  }
  // The engine refuses these too; saying so here keeps the others' text in the box.
  if (urls.some((u) => new TextEncoder().encode(u).length > MAX_URL_BYTES)) {
    say(URL_TOO_LONG_TEXT, true);
    $('urls').focus();
    return;
  }
  // One video's own choices: its subtitle language and a part of it.
  const own = urls.length === 1 ? preview.extras() : { extra: {} };
  if (own.error) {
    say(own.error, true);
    return;
  }
  clearTimeout(save_timer);
  state.model = read_model();
  const extra = Object.keys(items).length > 0 ? { items, items_total, ...own.extra } : { ...own.extra };
  const ok = await queue(urls, extra);
  if (!ok) return;
  // What was not queued stays in the box, for the user to mend.
  const left = $('urls').value.split(/\r?\n/).filter((line) => {
    const s = with_scheme(line);
    return s && !urls.includes(s);
  });
  $('urls').value = left.join('\n');
  addresses_changed();
  if (live.length > 0) say(`${preview.refused(live[0])} (${live.length}개는 넣지 않았습니다)`, true);
  else if (bad.length > 0) say(`${urls.length}개를 받기 목록에 넣었습니다. 주소가 아닌 줄 ${bad.length}개는 넣지 않았습니다.`, true);
}

// Queues addresses with the settings now on screen; extra holds the
// request-only members (a playlist's picked entries).
async function queue(urls, extra) {
  const body = { urls, ...form_patch(state.model), ...extra };
  $('start').disabled = true;
  const reply = await save_in_order('/api/download', body);
  $('start').disabled = false;
  if (!reply.ok) {
    fail(reply);
    return false;
  }
  const n = Array.isArray(reply.ids) ? reply.ids.length : urls.length;
  const already = Array.isArray(reply.already) ? reply.already : [];
  show_already(already, extra);
  if (n > 0) say(`${n}개를 받기 목록에 넣었습니다.`);
  poll_now();
  return true;
}

// Addresses whose video is saved already: one row each with its file; they
// are queued again only when the user asks.
function show_already(already, extra) {
  const box = $('already');
  const rows = already.map((a) => {
    const li = document.createElement('li');
    li.className = 'already-row';
    const text = document.createElement('span');
    text.className = 'already-text';
    text.textContent = String(a.text || RECEIVED_TEXT);
    const name = document.createElement('span');
    name.className = 'file-name';
    name.textContent = String(a.file).split(/[\\/]/).pop();
    name.title = String(a.file);
    const open = document.createElement('button');
    open.type = 'button';
    open.className = 'small';
    open.textContent = '위치 열기';
    open.addEventListener('click', () => reveal(String(a.file)));
    const again = document.createElement('button');
    again.type = 'button';
    again.className = 'small';
    again.textContent = '다시 받기';
    again.addEventListener('click', async () => {
      li.remove();
      box.hidden = box.children.length === 0;
      await queue([String(a.url)], { ...extra, again: true });
    });
    li.append(text, name, open, again);
    return li;
  });
  box.replaceChildren(...rows);
  box.hidden = rows.length === 0;
}


function show_key_state(has_key) {
  $('api-key').value = '';
  $('api-key').placeholder = has_key ? '저장된 키가 있습니다 · 바꾸려면 새 키를 넣으세요' : '키를 붙여 넣으세요';
  $('api-key-state').textContent = has_key
    ? '키가 저장돼 있습니다. 댓글은 키로 받아 날짜가 정확합니다.'
    : '키가 없으면 댓글 날짜는 대략으로 적힙니다.';
  $('clear-key').hidden = !has_key;
}

// The speed menu: the usual limits and the saved one, smallest first.
function show_rate_limits(current) {
  const sel = $('rate_limit');
  const values = [...new Set([...RATE_LIMITS, current])].sort((a, b) => a - b);
  sel.replaceChildren(...values.map((v) => {
    const opt = document.createElement('option');
    opt.value = String(v);
    opt.textContent = rate_text(v);
    return opt;
  }));
  sel.value = String(current);
}

// Both browser menus offer the same browsers, after what each has first.
function fill_browsers(sel) {
  for (const [value, name] of LOGIN_BROWSERS) {
    const opt = document.createElement('option');
    opt.value = value;
    opt.textContent = name;
    sel.append(opt);
  }
}

// A kept browser with a profile ("firefox:작업") is offered as it is.
function ensure_browser_option(sel, value) {
  if (value && ![...sel.options].some((o) => o.value === value)) {
    const opt = document.createElement('option');
    opt.value = value;
    opt.textContent = value;
    sel.append(opt);
  }
}

function open_settings() {
  const m = state.model;
  $('concurrency').value = String(m.concurrency);
  show_rate_limits(m.rate_limit);
  $('auto_update').checked = m.auto_update;
  $('openafter').checked = m.openafter;
  $('comment_csv').checked = m.comment_csv;
  $('comment_html').checked = m.comment_html;
  $('embed_meta').checked = m.embed_meta;
  $('resume_interrupted').checked = m.resume_interrupted;
  ensure_browser_option($('login_browser'), m.login_browser);
  $('login_browser').value = m.login_browser;
  $('cookies_file').value = m.cookies_file;
  show_key_state(m.has_api_key);
  $('settings-dialog').returnValue = '';
  $('settings-dialog').showModal();
  $('concurrency').focus();
}

async function save_settings() {
  const m = read_model();
  const n = Math.floor(Number($('concurrency').value));
  m.concurrency = Number.isFinite(n) && n >= 1 ? n : state.model.concurrency;
  const rate = Math.floor(Number($('rate_limit').value));
  m.rate_limit = Number.isFinite(rate) && rate >= 0 ? rate : state.model.rate_limit;
  m.auto_update = $('auto_update').checked;
  m.openafter = $('openafter').checked;
  m.comment_csv = $('comment_csv').checked;
  m.comment_html = $('comment_html').checked;
  m.embed_meta = $('embed_meta').checked;
  m.resume_interrupted = $('resume_interrupted').checked;
  m.login_browser = $('login_browser').value;
  m.cookies_file = $('cookies_file').value.trim();
  const patch = form_patch(m);
  const key = $('api-key').value.trim();
  if (key) patch.yt_api_key = key;
  $('api-key').value = '';
  clearTimeout(save_timer);
  state.model = m;
  const reply = await save_in_order('/api/config', patch);
  if (!reply.ok) {
    fail(reply);
    return;
  }
  if (reply.config && reply.latest) state.model = from_config(reply.config);
  say('설정을 저장했습니다.');
}

async function clear_key() {
  const reply = await save_in_order('/api/config', { clear_api_key: true });
  if (!reply.ok) {
    fail(reply);
    return;
  }
  if (reply.config && reply.latest) state.model = from_config(reply.config);
  else state.model.has_api_key = false;
  show_key_state(state.model.has_api_key);
  say('저장된 키를 지웠습니다.');
  $('api-key').focus();
}


let login_job = null;
function ask_login(job) {
  login_job = job;
  ensure_browser_option($('login-browser'), state.model.login_browser);
  if (state.model.login_browser) $('login-browser').value = state.model.login_browser;
  $('login-keep').checked = false;
  $('login-dialog').returnValue = '';
  $('login-dialog').showModal();
  $('login-browser').focus();
}


// The browser chosen on a row, kept for every later job until cleared.
async function keep_login_browser(browser) {
  state.model.login_browser = browser;
  const reply = await save_in_order('/api/config', { login_browser: browser });
  if (!reply.ok) {
    fail(reply);
    return;
  }
  if (reply.config && reply.latest) state.model = from_config(reply.config);
}

async function reveal(path) {
  const reply = await api('/api/open', { path });
  if (!reply.ok) fail(reply);
}

async function copy_by_selection(text) {
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.className = 'offscreen';
  document.body.append(area);
  area.select();
  let ok = false;
  try {
    ok = document.execCommand('copy');
  } catch {
    ok = false;
  }
  area.remove();
  return ok;
}

// The clipboard is written inside the click itself, with the text still on
// its way: engines that allow copying only during the click (WebKit) then
// accept it although the text arrives later.
async function copy_text(job) {
  const reply_promise = api('/api/subtext', { id: job.id });
  let copied = false;
  if (window.isSecureContext && window.ClipboardItem && navigator.clipboard?.write) {
    const blob = reply_promise.then((r) => {
      if (!r.ok) throw new Error('no text');
      return new Blob([String(r.text ?? '')], { type: 'text/plain' });
    });
    try {
      await navigator.clipboard.write([new ClipboardItem({ 'text/plain': blob })]);
      copied = true;
    } catch {
      copied = false;
    }
  }
  const reply = await reply_promise;
  if (!reply.ok) {
    fail(reply);
    return;
  }
  const text = String(reply.text ?? '');
  if (!copied && navigator.clipboard?.writeText && window.isSecureContext) {
    copied = await navigator.clipboard.writeText(text).then(() => true, () => false);
  }
  if (!copied) copied = await copy_by_selection(text);
  if (copied) {
    const chars = Number.isFinite(reply.chars) ? reply.chars : [...text].length;
    say(`자막 글 ${chars.toLocaleString('ko-KR')}자를 복사했습니다.`);
  } else {
    say('자막 글을 복사하지 못했습니다.', true);
  }
}

async function act_on(reply_promise) {
  const reply = await reply_promise;
  if (!reply.ok) fail(reply);
  poll_now();
}

const list = new JobList($('job-list'), $('jobs-empty'), $('jobs-count'), {
  cancel: (job) => act_on(api('/api/cancel', { id: job.id })),
  remove: (job) => act_on(api('/api/remove', { id: job.id })),
  reveal,
  copy_text,
  act: (name, job) => run_action(name, job),
});

// A finished job runs again with its own options, in its place in the list;
// the settings on screen stay as they are (nothing is saved).
async function retry(job, extra) {
  const reply = await api('/api/retry', { id: job.id, ...extra });
  if (!reply.ok) {
    fail(reply);
    return false;
  }
  say('다시 받기 시작했습니다.');
  poll_now();
  return true;
}

register_action('다시 시도', (job) => retry(job, {}));
register_action('로그인 상태로 다시 시도', ask_login);

const upkeep = new Upkeep({
  api, say, fail, retry: (job) => retry(job, {}), poll_now: () => poll_now(),
  // The tools changed and the engine checks its releases anew.
  ended: () => follow_check(),
});
register_action('엔진 업데이트 후 재시도', (job) => upkeep.start('engine', job));
register_action('도구 다시 준비 후 재시도', (job) => upkeep.start('ffmpeg', job));
register_action('지금 준비하기', (job) => upkeep.start('ffmpeg', job));
register_action('필요한 도구 준비하기', (job) => upkeep.start('prepare', job));
const UPKEEP_NAMES = ['엔진 업데이트 후 재시도', '도구 다시 준비 후 재시도', '지금 준비하기', '필요한 도구 준비하기'];

// While a task runs, the rows' upkeep buttons wait for it.
function mark_upkeep_buttons(maint) {
  const busy = !!(maint && maint.busy);
  for (const name of UPKEEP_NAMES) {
    for (const b of document.querySelectorAll(`#job-list [data-key="act:${CSS.escape(name)}"]`)) b.disabled = busy;
  }
}

const preview = new Preview($('preview'), api, () => {
  const video = preview.single_video();
  show_qualities(video && Array.isArray(video.heights) ? video.heights : null);
});

// One bar for everything still to do, and the same figure in the title
// (the program's window shows the page's title).
function show_overall(jobs) {
  const pct = overall_percent(jobs);
  $('overall').hidden = pct === null;
  if (pct !== null) {
    $('overall-fill').style.width = `${pct}%`;
    $('overall').querySelector('.bar').setAttribute('aria-valuenow', String(Math.floor(pct)));
    const running = jobs.filter((j) => ACTIVE_STATES.has(j.state)).length;
    $('overall-text').textContent = `전체 ${format_percent(pct)} · ${running}개 남음`;
  }
  const title = page_title(title_base(), pct);
  if (document.title !== title) document.title = title;
}

// A job this page saw running that has now ended "done" has its first file
// shown, when the user asked for that.
function after_done(jobs) {
  for (const job of jobs) {
    const before = state.seen_states.get(job.id);
    if (job.state === 'done' && before !== undefined && before !== 'done'
        && state.model.openafter && !state.revealed.has(job.id)
        && Array.isArray(job.files) && job.files.length > 0) {
      state.revealed.add(job.id);
      reveal(job.files[0]);
    }
  }
  state.seen_states = new Map(jobs.map((j) => [j.id, j.state]));
}

async function poll() {
  clearTimeout(state.poll_timer);
  let busy = false;
  try {
    const ticket = upkeep.ticket();
    const reply = await api(state.jobs.query());
    if (reply.ok && Array.isArray(reply.jobs)) {
      const jobs = state.jobs.apply(reply);
      list.render(jobs);
      $('resume-interrupted').hidden = !jobs.some((j) => j.state === 'error' && j.phase === INTERRUPTED_PHASE);
      after_done(jobs);
      show_overall(jobs);
      busy = jobs.some((j) => ACTIVE_STATES.has(j.state)) || upkeep.busy();
      show_maint(reply.maint);
      mark_upkeep_buttons(reply.maint);
      upkeep.seen(reply.maint, ticket);
      if (reply.maint && reply.maint.busy) busy = true;
    } else if (reply.offline) {
      say(reply.error, true);
    }
  } finally {
    // One odd snapshot must not stop the list from following the jobs; and
    // only one timer may be pending, however many polls were asked for.
    clearTimeout(state.poll_timer);
    state.poll_timer = setTimeout(poll, busy ? POLL_BUSY_MS : POLL_IDLE_MS);
  }
}

function poll_now() {
  clearTimeout(state.poll_timer);
  state.poll_timer = setTimeout(poll, 50);
}

// What the engine found wrong with its own files; each comes once.
function show_notices(notices) {
  if (Array.isArray(notices) && notices.length) say(notices.join('\n'), true);
}

async function refresh_tools() {
  const ticket = upkeep.ticket();
  const reply = await api('/api/tools');
  if (reply.ok) {
    show_notices(reply.notices);
    state.tools = reply.tools;
    show_tools(reply.tools);
    show_overall(state.jobs.list());
    show_maint(reply.maint);
    upkeep.seen(reply.maint, ticket);
  }
  return reply;
}

// A new check of the engine's releases; its result comes with the tool
// status, followed while the dialog stays open.
let check_timer = 0;
async function check_again() {
  clearTimeout(check_timer);
  const reply = await api('/api/check-update');
  if (!reply.ok) {
    fail(reply);
    return;
  }
  follow_check();
}

// Asks for the tool status until the running check has ended (a check
// makes at most three requests of its own, each with a time limit).
const CHECK_READS = 200;
let check_reads = 0;
async function follow_check(first = true) {
  clearTimeout(check_timer);
  check_reads = first ? 0 : check_reads + 1;
  const reply = await refresh_tools();
  if (check_reads < CHECK_READS && check_pending(reply.ok && reply.tools ? reply.tools.update : null)) {
    check_timer = setTimeout(() => follow_check(false), POLL_BUSY_MS);
  }
}

function check_pending(upd) {
  return !!upd && typeof upd === 'object' && (upd.checking || !upd.checked);
}

function open_engine_dialog() {
  $('engine-dialog').returnValue = '';
  $('engine-dialog').showModal();
  $('engine-recheck').focus();
  follow_check();
}

// Lines dropped or pasted into the address box go below what is there.
function append_lines(text) {
  const lines = String(text ?? '').split(/\r?\n/).map((l) => l.trim()).filter((l) => l && !l.startsWith('#'));
  if (lines.length === 0) return 0;
  const box = $('urls');
  const before = box.value.replace(/\s+$/, '');
  box.value = before ? `${before}\n${lines.join('\n')}` : lines.join('\n');
  addresses_changed();
  box.focus();
  box.setSelectionRange(box.value.length, box.value.length);
  return lines.length;
}

const DROP_FILE_TEXT = '파일은 넣을 수 없습니다. 영상이나 재생목록의 링크를 끌어다 놓으세요.';

// A drop anywhere never leaves the page: a link goes into the address box,
// anything else is refused.
function on_drop(e) {
  e.preventDefault();
  const dt = e.dataTransfer;
  if (!dt) return;
  const uris = dt.getData('text/uri-list');
  const text = uris || dt.getData('text/plain');
  if (text && append_lines(text) > 0) {
    say('끌어다 놓은 주소를 넣었습니다.');
  } else if (dt.files && dt.files.length > 0) {
    say(DROP_FILE_TEXT, true);
  } else {
    say('끌어다 놓은 것에서 주소를 찾지 못했습니다.', true);
  }
}

async function paste_addresses() {
  let text = '';
  try {
    if (!navigator.clipboard?.readText) throw new Error('no clipboard');
    text = await navigator.clipboard.readText();
  } catch {
    say('클립보드를 읽지 못했습니다. 주소 칸을 누르고 Ctrl+V로 붙여 넣어 주세요.', true);
    $('urls').focus();
    return;
  }
  const n = append_lines(text);
  if (n === 0) say('클립보드에 붙여 넣을 글이 없습니다.', true);
  else say(`${n}줄을 붙여 넣었습니다.`);
}


async function load() {
  const reply = await api('/api/config');
  if (reply.ok) {
    state.model = from_config(reply.config);
    state.tools = reply.tools;
    show_tools(reply.tools);
    show_notices(reply.notices);
  } else {
    show_tools(null);
    if (!reply.missing) fail(reply);
  }
  apply_model(state.model);
  // The first status starts the engine's update check; its result follows.
  if (check_pending(state.tools && state.tools.update)) check_timer = setTimeout(() => follow_check(), POLL_BUSY_MS);
  show_overall([]);
  addresses_changed();
  poll();
  setInterval(refresh_tools, TOOLS_MS);
}

const history_panel = new HistoryPanel(
  {
    dialog: $('history-dialog'), search: $('history-search'), list: $('history-list'),
    empty: $('history-empty'), clear: $('history-clear'),
  },
  { say, reveal, queued: () => poll_now() },
);

function wire() {
  $('download-form').addEventListener('submit', (e) => {
    e.preventDefault();
    start_download();
  });
  // Enter starts; Shift+Enter breaks the line. A Hangul syllable still being
  // composed must not start anything.
  $('urls').addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing && e.keyCode !== 229) {
      e.preventDefault();
      start_download();
    }
  });
  for (const r of document.querySelectorAll('input[name="mode"]')) {
    r.addEventListener('change', () => { update_visibility(); save_form_soon(); });
  }
  $('want_comments').addEventListener('change', () => { update_visibility(); save_form_soon(); });
  $('urls').addEventListener('input', addresses_changed);
  $('quality').addEventListener('change', () => { state.quality_touched = true; });
  $('audio_format').addEventListener('change', update_visibility);
  for (const id of ['quality', 'embed_subs', 'audio_format', 'audio_quality', 'comment_order', 'comment_max', 'outdir']) {
    $(id).addEventListener('change', save_form_soon);
  }

  $('pick-folder').addEventListener('click', async () => {
    const b = $('pick-folder');
    b.disabled = true;
    const reply = await api('/api/pick', { initial: $('outdir').value.trim() });
    b.disabled = false;
    b.focus();
    if (!reply.ok) {
      fail(reply);
      // Without a window the folder is typed into its box.
      if (reply.type_folder) $('outdir').focus();
      return;
    }
    if (reply.path) {
      $('outdir').value = reply.path;
      save_form();
    }
  });
  $('pick-cookies').addEventListener('click', async () => {
    const b = $('pick-cookies');
    b.disabled = true;
    const reply = await api('/api/pick-file', { initial: $('cookies_file').value.trim() });
    b.disabled = false;
    b.focus();
    if (!reply.ok) {
      fail(reply);
      // Without a window the path is typed into its box.
      if (reply.type_file) $('cookies_file').focus();
      return;
    }
    // Kept in the box only; the settings dialog's "저장" stores it.
    if (reply.path) $('cookies_file').value = reply.path;
  });
  $('open-folder').addEventListener('click', () => reveal($('outdir').value.trim()));
  $('clear-finished').addEventListener('click', () => {
    $('clear-dialog').returnValue = '';
    $('clear-dialog').showModal();
    $('clear-cancel').focus();
  });
  $('clear-dialog').addEventListener('close', () => {
    if ($('clear-dialog').returnValue === 'clear') act_on(api('/api/clear', {}));
    $('clear-finished').focus();
  });
  $('resume-interrupted').addEventListener('click', async () => {
    const reply = await api('/api/retry-interrupted', {});
    if (!reply.ok) {
      fail(reply);
      return;
    }
    const n = Array.isArray(reply.ids) ? reply.ids.length : 0;
    say(n > 0 ? `중단된 작업 ${n}개를 다시 시작했습니다.` : '다시 시작할 중단된 작업이 없습니다.');
    poll_now();
  });
  $('open-help').addEventListener('click', async () => {
    const reply = await api('/api/help', {});
    if (reply.ok) {
      say('설명서를 열었습니다.');
      return;
    }
    // No desktop to open it: the page is served beside the screen, and the
    // browser showing the screen can show it in a tab of its own.
    const tab = reply.page === '/help' ? window.open(reply.page, '_blank') : null;
    if (tab) {
      tab.opener = null;
      say('설명서를 새 탭에서 열었습니다.');
    } else {
      fail(reply);
    }
  });

  $('paste').addEventListener('click', paste_addresses);
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
  });
  document.addEventListener('drop', on_drop);

  $('engine-update').addEventListener('click', () => upkeep.start('engine'));
  $('engine-update-now').addEventListener('click', () => upkeep.start('engine'));
  $('ffmpeg-prepare').addEventListener('click', () => upkeep.start('ffmpeg'));
  $('runtime-prepare').addEventListener('click', () => upkeep.start('js_runtime'));
  $('tools-prepare').addEventListener('click', () => upkeep.start('prepare'));
  $('engine-check').addEventListener('click', open_engine_dialog);
  $('engine-recheck').addEventListener('click', check_again);
  $('engine-dialog').addEventListener('close', () => $('engine-check').focus());

  $('open-settings').addEventListener('click', open_settings);
  $('open-history').addEventListener('click', () => history_panel.open());
  $('history-dialog').addEventListener('close', () => $('open-history').focus());
  $('settings-dialog').addEventListener('close', () => {
    if ($('settings-dialog').returnValue === 'save') save_settings();
    $('api-key').value = '';
    $('open-settings').focus();
  });
  $('clear-key').addEventListener('click', clear_key);

  $('login-dialog').addEventListener('close', () => {
    const job = login_job;
    login_job = null;
    if ($('login-dialog').returnValue === 'go' && job) {
      state.model = read_model();
      const browser = $('login-browser').value;
      if ($('login-keep').checked) keep_login_browser(browser).then(() => retry(job, { cookies: browser }));
      else retry(job, { cookies: browser });
    }
  });
}

fill_browsers($('login_browser'));
fill_browsers($('login-browser'));
wire();
load();
report_visibility();
