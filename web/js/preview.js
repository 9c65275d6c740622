// What the typed addresses are, asked of the engine (POST /api/info) while
// the user types. Replies are kept per address, so a reply that comes late
// only ever fills the line of its own address, never a newer one.

import { first_paragraph, format_duration, LIVE_TEXT } from './text.js';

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
    if (info.kind !== 'playlist') return [card];
    const { head, list } = this.entries(url, info);
    card.append(head);
    return [card, list];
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
