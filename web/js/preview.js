// What the typed addresses are, asked of the engine (POST /api/info) while
// the user types. Replies are kept per address, so a reply that comes late
// only ever fills the line of its own address, never a newer one.

import { first_paragraph, format_duration, LIVE_TEXT, parse_clock } from './text.js';
import { takes_section, wants_subs } from './settings.js';

const WAIT_MS = 350;
const MAX_LOOKUPS = 8;
const MAX_ENTRIES = 1000;

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// The engine explains what it knows in Korean; a bare tool message gets a
// Korean line of its own (the message stays in the tooltip).
function lookup_error(reply) {
  const head = first_paragraph(reply.error);
  return /[\uac00-\ud7a3]/.test(head) ? head : '이 주소의 정보를 가져오지 못했습니다. 주소가 맞는지 확인하세요.';
}

function facts(info) {
  const parts = [];
  if (info.kind === 'playlist') {
    parts.push(`영상 ${Number(info.count) || 0}개`);
    const total = format_duration(info.duration);
    if (total) parts.push(`총 ${total}`);
  } else {
    const len = format_duration(info.duration);
    if (len) parts.push(len);
  }
  return parts;
}

export class Preview {
  // on_change(): the shown facts changed (the quality menu follows them).
  constructor(root, api, on_change) {
    this.root = root;
    this.api = api;
    this.on_change = on_change;
    this.known = new Map(); // address → { state: 'wait' | 'ok' | 'bad', reply }
    this.unpicked = new Map(); // playlist address → set of positions switched off
    this.urls = [];
    this.timer = 0;
    this.sig = '';
    this.mode = 'video';
    // address → { sub_lang, start, end } as the user set them for one video
    this.choices = new Map();
  }

  // The chosen mode decides which of one video's choices are shown.
  set_mode(mode) {
    this.mode = mode;
    this.show_choices();
  }

  show_choices() {
    const lang = this.root.querySelector('.preview-sub-lang-group');
    if (lang) lang.hidden = !wants_subs(this.mode);
    const section = this.root.querySelector('.preview-section');
    if (section) section.hidden = !takes_section(this.mode);
    const options = this.root.querySelector('.preview-options');
    if (options) options.hidden = [...options.children].every((c) => c.hidden);
  }

  choice(url) {
    if (!this.choices.has(url)) this.choices.set(url, { sub_lang: '', start: '', end: '' });
    return this.choices.get(url);
  }

  // The request-only members for the one address typed: the picked
  // subtitle language and the part of the video, as the mode takes them.
  // { extra } or { error } (a Korean sentence).
  extras() {
    const info = this.single_video();
    if (!info) return { extra: {} };
    const c = this.choice(this.urls[0]);
    const extra = {};
    if (wants_subs(this.mode) && c.sub_lang) extra.sub_lang = c.sub_lang;
    if (takes_section(this.mode) && (c.start.trim() || c.end.trim())) {
      const length = Number(info.duration) || 0;
      const start = c.start.trim() ? parse_clock(c.start) : 0;
      const end = c.end.trim() ? parse_clock(c.end) : (length > 0 ? length : null);
      if (start === null || end === null) return { error: '구간은 0:30 – 2:15 처럼 분:초로 적어 주세요.' };
      if (end <= start) return { error: '구간의 끝이 시작보다 뒤여야 합니다.' };
      if (length > 0 && end > Math.ceil(length)) return { error: `구간이 영상 길이(${format_duration(length)})를 넘습니다.` };
      extra.section = { start, end };
    }
    return { extra };
  }

  // The addresses now in the box; lookups start once typing pauses.
  update(urls) {
    this.urls = urls.slice();
    // A failed lookup is asked again once its address comes back.
    for (const [url, k] of this.known) if (k.state === 'bad' && !urls.includes(url)) this.known.delete(url);
    clearTimeout(this.timer);
    this.render();
    if (urls.length > 0) this.timer = setTimeout(() => this.look_up(), WAIT_MS);
  }

  clear() {
    this.update([]);
  }

  look_up() {
    for (const url of this.urls.slice(0, MAX_LOOKUPS)) {
      if (this.known.has(url)) continue;
      this.known.set(url, { state: 'wait' });
      this.api('/api/info', { url }).then((reply) => {
        this.known.set(url, { state: reply.ok ? 'ok' : 'bad', reply });
        if (this.urls.includes(url)) this.render();
      });
    }
    this.render();
  }

  // The one video typed alone, when its facts are known.
  single_video() {
    if (this.urls.length !== 1) return null;
    const k = this.known.get(this.urls[0]);
    return k && k.state === 'ok' && k.reply.kind === 'video' ? k.reply : null;
  }

  // The refusal the engine gave before queueing: a live broadcast.
  refused(url) {
    const k = this.known.get(url);
    return k && k.state === 'bad' && first_paragraph(k.reply.error) === LIVE_TEXT ? LIVE_TEXT : '';
  }

  // Picked entries of a playlist: null when all (or unknown), else
  // { picked: [positions], total }.
  picks(url) {
    const k = this.known.get(url);
    if (!k || k.state !== 'ok' || k.reply.kind !== 'playlist') return null;
    const off = this.unpicked.get(url);
    const total = Math.min(Number(k.reply.count) || 0, MAX_ENTRIES);
    if (!off || off.size === 0 || total === 0) return null;
    // The engine numbers entries as yt-dlp's list does (a missing one counted).
    const given = Array.isArray(k.reply.entries) ? k.reply.entries : [];
    const picked = [];
    for (let i = 1; i <= total; i++) if (!off.has(i)) picked.push(Number(given[i - 1]?.index) || i);
    return { picked, total: Number(k.reply.count) || total };
  }

  render() {
    const shown = this.urls.map((u) => [u, this.known.get(u)?.state || '']);
    const sig = JSON.stringify(shown);
    if (sig === this.sig) return;
    this.sig = sig;
    const kids = this.urls.length === 1 ? this.full(this.urls[0]) : this.urls.map((u) => this.line(u));
    // The box scrolls at small heights: an address that failed comes first,
    // so it is never below the fold.
    if (this.urls.length > 1) kids.sort((a, b) => Number(b.classList.contains('bad')) - Number(a.classList.contains('bad')));
    this.root.replaceChildren(...kids);
    this.show_choices();
    this.root.hidden = kids.length === 0;
    this.on_change();
  }

  // One compact line per address when several are typed.
  line(url) {
    const k = this.known.get(url);
    const li = el('p', 'preview-line');
    li.dataset.url = url;
    if (!k || k.state === 'wait') {
      const later = !k && this.urls.indexOf(url) >= MAX_LOOKUPS;
      li.append(el('span', 'preview-dim', later ? `미리 보기는 앞의 ${MAX_LOOKUPS}개까지만 합니다` : '확인하는 중…'), el('span', 'preview-url', url));
    } else if (k.state === 'bad') {
      li.classList.add('bad');
      const err = el('span', 'preview-error', lookup_error(k.reply));
      err.title = String(k.reply.detail || k.reply.error || '');
      li.append(err, el('span', 'preview-url', url));
    } else {
      const info = k.reply;
      li.append(el('span', 'preview-title', info.title || url));
      const rest = [info.uploader, ...facts(info)].filter(Boolean).join(' · ');
      if (rest) li.append(el('span', 'num preview-facts', rest));
    }
    return li;
  }

  // Everything about the one typed address.
  full(url) {
    const k = this.known.get(url);
    if (!k || k.state === 'wait') return [el('p', 'preview-line preview-dim', '주소를 확인하는 중…')];
    if (k.state === 'bad') {
      const p = el('p', 'preview-line bad preview-error', lookup_error(k.reply));
      p.title = String(k.reply.detail || k.reply.error || '');
      return [p];
    }
    const info = k.reply;
    const card = el('div', 'preview-card');
    if (info.thumbnail) {
      const img = el('img', 'preview-thumb');
      img.alt = '';
      img.src = info.thumbnail;
      img.addEventListener('error', () => { img.hidden = true; });
      card.append(img);
    }
    const text = el('div', 'preview-text');
    text.append(el('p', 'preview-title', info.title || (info.kind === 'playlist' ? '재생목록' : url)));
    const rest = [info.uploader, ...facts(info)].filter(Boolean).join(' · ');
    if (rest) text.append(el('p', 'num preview-facts', rest));
    card.append(text);
    if (info.kind !== 'playlist') {
      return [card, this.options(url, info)];
    }
    const { head, list } = this.entries(url, info);
    card.append(head);
    return [card, list];
  }

  // One video's choices: the subtitle language and a part of the video.
  options(url, info) {
    const c = this.choice(url);
    const box = el('div', 'preview-options');
    const langs = Array.isArray(info.subtitles) ? info.subtitles.filter((l) => l && typeof l.lang === 'string') : [];
    if (langs.length > 0) {
      const group = el('span', 'group preview-sub-lang-group');
      const label = el('label', 'field-label', '자막 언어');
      const sel = el('select', 'preview-sub-lang');
      sel.id = 'preview-sub-lang';
      label.htmlFor = sel.id;
      sel.append(new Option('기본 (한국어, 없으면 영어)', ''));
      for (const l of langs) {
        const name = String(l.name || l.lang);
        sel.append(new Option(l.auto ? `${name} · 자동 생성` : name, l.lang));
      }
      sel.value = langs.some((l) => l.lang === c.sub_lang) ? c.sub_lang : '';
      sel.addEventListener('change', () => { c.sub_lang = sel.value; });
      group.append(label, sel);
      box.append(group);
    }
    const section = el('span', 'group preview-section');
    const label = el('span', 'field-label', '구간');
    const start = el('input', 'num-input preview-start');
    const end = el('input', 'num-input preview-end');
    for (const [input, key, hint, name] of [[start, 'start', '0:30', '구간 시작'], [end, 'end', format_duration(info.duration) || '2:15', '구간 끝']]) {
      input.type = 'text';
      input.inputMode = 'numeric';
      input.placeholder = hint;
      input.value = c[key];
      input.setAttribute('aria-label', name);
      input.addEventListener('input', () => { c[key] = input.value; });
    }
    section.append(label, start, el('span', 'preview-dim', '–'), end, el('span', 'preview-dim', '비우면 전체'));
    box.append(section);
    return box;
  }

  entries(url, info) {
    const count = Math.min(Number(info.count) || 0, MAX_ENTRIES);
    const given = Array.isArray(info.entries) ? info.entries : [];
    if (!this.unpicked.has(url)) this.unpicked.set(url, new Set());
    const off = this.unpicked.get(url);
    const head = el('div', 'preview-entries-head');
    const summary = el('span', 'preview-dim');
    const all = el('button', 'small', '모두 고르기');
    all.type = 'button';
    const none = el('button', 'small', '모두 빼기');
    none.type = 'button';
    head.append(summary, all, none);
    const list = el('ol', 'preview-list');
    const boxes = [];
    const say_count = () => { summary.textContent = `${count}개 중 ${count - off.size}개를 받습니다`; };
    for (let i = 1; i <= count; i++) {
      const entry = given[i - 1] || {};
      const item = el('li');
      const label = el('label', 'check');
      const cb = document.createElement('input');
      cb.type = 'checkbox';
      cb.checked = !off.has(i);
      cb.addEventListener('change', () => {
        if (cb.checked) off.delete(i); else off.add(i);
        say_count();
      });
      boxes.push(cb);
      const len = format_duration(entry.duration);
      label.append(cb, el('span', 'num preview-pos', `${i}.`), el('span', 'preview-entry', entry.title || `${i}번째 영상`));
      if (len) label.append(el('span', 'num preview-len', len));
      item.append(label);
      list.append(item);
    }
    all.addEventListener('click', () => { off.clear(); for (const cb of boxes) cb.checked = true; say_count(); });
    none.addEventListener('click', () => {
      for (let i = 1; i <= count; i++) off.add(i);
      for (const cb of boxes) cb.checked = false;
      say_count();
    });
    say_count();
    return { head, list };
  }
}
