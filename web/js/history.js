// The history of finished downloads: a search box over titles and
// addresses, one row per entry, and what can be done from a row (show the
// file, open its folder, queue it again, forget it). The engine keeps the
// history; this only asks it.

import { api } from './api.js';
import { base_name, format_ended, screen_error } from './text.js';

export const OUTCOME_TEXT = { done: '완료', error: '실패', canceled: '취소됨' };
export const RECEIVED_TEXT = '이미 받은 영상입니다';
const SEARCH_DELAY_MS = 200;
const SHOWN = 100;

// The folder a file is in, in the spelling of its own system.
export function folder_of(path) {
  const s = String(path ?? '');
  const cut = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
  if (cut < 0) return '';
  if (cut === 0) return s.slice(0, 1);
  // "C:\video.mp4" keeps the drive's own folder.
  return /^[A-Za-z]:$/.test(s.slice(0, cut)) ? s.slice(0, cut + 1) : s.slice(0, cut);
}

// An address as a person reads it: percent escapes of Korean and spaces shown as the text.
export function readable_address(url) {
  try {
    return decodeURI(String(url ?? ''));
  } catch {
    return String(url ?? '');
  }
}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function button(label, on_click) {
  const b = el('button', 'small', label);
  b.type = 'button';
  b.addEventListener('click', on_click);
  return b;
}

export class HistoryPanel {
  // nodes: dialog, search, list, empty, clear; handlers: say(text, bad), reveal(path), queued()
  constructor(nodes, handlers) {
    this.n = nodes;
    this.h = handlers;
    this.asked = 0;
    this.timer = 0;
    this.clear_armed = false;
    nodes.search.addEventListener('input', () => {
      clearTimeout(this.timer);
      this.timer = setTimeout(() => this.refresh(), SEARCH_DELAY_MS);
    });
    // Enter searches at once; it must not close the dialog's form.
    nodes.search.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229) return;
      e.preventDefault();
      clearTimeout(this.timer);
      this.refresh();
    });
    nodes.clear.addEventListener('click', () => this.clear_all());
    nodes.dialog.addEventListener('close', () => this.disarm_clear());
  }

  open() {
    this.disarm_clear();
    if (!this.n.dialog.open) this.n.dialog.showModal();
    this.n.search.focus();
    return this.refresh();
  }

  async refresh() {
    const ask = ++this.asked;
    const q = this.n.search.value.trim();
    const route = `/api/history?limit=${SHOWN}${q ? `&q=${encodeURIComponent(q)}` : ''}`;
    const reply = await api(route);
    // A later search has been asked for meanwhile: its answer is the one shown.
    if (ask !== this.asked) return;
    if (!reply.ok) {
      this.h.say(screen_error(reply.error), true);
      return;
    }
    this.render(reply.items || [], q);
  }

  render(items, q) {
    this.n.list.replaceChildren(...items.map((item) => this.make_row(item)));
    this.n.empty.textContent = q ? `"${q}"이(가) 들어간 기록이 없습니다.` : '아직 받은 기록이 없습니다.';
    this.n.empty.hidden = items.length > 0;
    this.n.clear.disabled = items.length === 0 && !q;
  }

  make_row(item) {
    const li = el('li', 'history-item');
    li.dataset.outcome = item.outcome;
    li.dataset.id = String(item.id);
    const head = el('div', 'history-head-line');
    head.append(el('span', 'history-title', item.title || item.url));
    head.append(el('span', 'history-outcome', OUTCOME_TEXT[item.outcome] || item.outcome));
    li.append(head);
    const meta = el('div', 'history-meta');
    meta.append(el('span', 'num', format_ended(item.ended_at)));
    meta.append(el('span', 'history-url', readable_address(item.url)));
    li.append(meta);
    const files = Array.isArray(item.files) ? item.files : [];
    if (files.length > 0) {
      const names = el('div', 'history-files');
      names.textContent = files.map(base_name).join(' · ');
      li.append(names);
    }
    const note = el('p', 'history-note');
    note.hidden = true;
    const buttons = el('div', 'history-buttons');
    const first = files[0];
    if (first) {
      buttons.append(button('파일 보기', () => this.h.reveal(first)));
      buttons.append(button('폴더 열기', () => this.h.reveal(folder_of(first))));
    }
    const again = button('다시 받기', () => this.again(item, again, note));
    buttons.append(again);
    buttons.append(button('기록에서 지우기', () => this.remove(item)));
    li.append(buttons, note);
    return li;
  }

  // An entry that was received says so first; the second press queues it.
  async again(item, btn, note) {
    if (item.outcome === 'done' && btn.dataset.armed !== '1') {
      btn.dataset.armed = '1';
      btn.textContent = '그래도 다시 받기';
      note.textContent = `${RECEIVED_TEXT}. 한 번 더 받으려면 다시 누르세요.`;
      note.hidden = false;
      return;
    }
    btn.disabled = true;
    const reply = await api('/api/history/again', { id: item.id });
    btn.disabled = false;
    if (!reply.ok) {
      this.h.say(screen_error(reply.error), true);
      return;
    }
    btn.dataset.armed = '';
    btn.textContent = '다시 받기';
    note.textContent = '받기 목록에 넣었습니다.';
    note.hidden = false;
    this.h.queued();
  }

  async remove(item) {
    const reply = await api('/api/history/remove', { id: item.id });
    if (!reply.ok) this.h.say(screen_error(reply.error), true);
    await this.refresh();
  }

  disarm_clear() {
    this.clear_armed = false;
    this.n.clear.textContent = '기록 모두 지우기';
  }

  // Forgetting everything asks once more; the files stay where they are.
  async clear_all() {
    if (!this.clear_armed) {
      this.clear_armed = true;
      this.n.clear.textContent = '정말 모두 지우기 (파일은 남습니다)';
      return;
    }
    this.disarm_clear();
    const reply = await api('/api/history/clear', {});
    if (!reply.ok) this.h.say(screen_error(reply.error), true);
    else this.h.say('받은 기록을 모두 지웠습니다. 파일은 그대로 있습니다.');
    await this.refresh();
  }
}
