// The job list. Rows are kept by job id and updated in place on every poll,
// so a button under the keyboard focus survives the refresh.

import {
  ACTIVE_STATES, base_name, bracket_names, display_title, first_paragraph, format_ended, format_eta,
  format_percent, format_position, format_progress_size, format_speed, is_sub_text, items_count,
} from './text.js';
import { action_names } from './actions.js';

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function set_text(node, text) {
  if (node.textContent !== text) node.textContent = text;
  node.hidden = text === '';
}

function button(label, key, on_click) {
  const b = el('button', 'small', label);
  b.type = 'button';
  b.dataset.key = key;
  b.addEventListener('click', on_click);
  return b;
}

export class JobList {
  // handlers: cancel(job), remove(job), reveal(path), copy_text(job), act(name, job)
  constructor(list_el, empty_el, count_el, handlers) {
    this.list = list_el;
    this.empty = empty_el;
    this.count = count_el;
    this.h = handlers;
    this.rows = new Map();
  }

  render(jobs) {
    const seen = new Set();
    // Newest first: the job just queued is where the eye is.
    const ordered = [...jobs].reverse();
    let before = this.list.firstChild;
    for (const job of ordered) {
      seen.add(job.id);
      let row = this.rows.get(job.id);
      if (!row) {
        row = this.make_row(job.id);
        this.rows.set(job.id, row);
      }
      this.update_row(row, job);
      if (row.li !== before) this.list.insertBefore(row.li, before);
      before = row.li.nextSibling;
    }
    for (const [id, row] of this.rows) {
      if (!seen.has(id)) {
        row.li.remove();
        this.rows.delete(id);
      }
    }
    this.empty.hidden = jobs.length > 0;
    const running = jobs.filter((j) => ACTIVE_STATES.has(j.state)).length;
    set_text(this.count, jobs.length === 0 ? '' : running > 0 ? `${jobs.length}개 · ${running}개 진행 중` : `${jobs.length}개`);
  }

  make_row(id) {
    const li = el('li', 'job');
    li.dataset.id = id;
    const head = el('div', 'job-head');
    const title = el('h3', 'job-title');
    const pct = el('span', 'num job-pct');
    const controls = el('span', 'job-controls');
    head.append(title, pct, controls);
    const line = el('div', 'job-line');
    const phase = el('span', 'job-phase');
    const meta = el('span', 'num job-meta');
    line.append(phase, meta);
    const bar = el('div', 'bar');
    bar.setAttribute('role', 'progressbar');
    bar.setAttribute('aria-valuemin', '0');
    bar.setAttribute('aria-valuemax', '100');
    const fill = el('div', 'bar-fill');
    bar.append(fill);
    const note = el('p', 'job-note');
    const warning = el('p', 'job-warning');
    const error = el('p', 'job-error');
    const buttons = el('div', 'job-buttons');
    // What the engine or the system said, behind a toggle: the sentence
    // above is what to do, this is for asking someone.
    const detail = el('details', 'job-detail');
    detail.append(el('summary', '', '자세히'));
    const raw = el('pre', 'job-detail-text');
    detail.append(raw);
    const files = el('ul', 'job-files');
    li.append(head, line, bar, note, warning, error, buttons, detail, files);
    return { li, title, pct, controls, phase, meta, bar, fill, note, warning, error, buttons, detail, raw, files, sig: null };
  }

  update_row(r, job) {
    const active = ACTIVE_STATES.has(job.state);
    r.li.dataset.state = job.state;
    set_text(r.title, display_title(job));
    r.title.title = job.url;
    set_text(r.phase, job.phase || '');
    // Picked entries of a playlist ("1,3,5"); `items` is the playlist's
    // length while it downloads.
    const picked = typeof job.playlist_items === 'string' ? items_count(job.playlist_items) : 0;
    const picks = picked > 0
      ? (Number(job.items_total) > 0 ? `${Number(job.items_total)}개 중 ${picked}개` : `${picked}개 골라 받기`)
      : '';
    const ended = ACTIVE_STATES.has(job.state) ? '' : format_ended(job.ended_at);
    const meta = active
      ? [picks, format_position(job.item, picked > 0 ? 0 : job.items), format_progress_size(job.downloaded, job.total),
         format_speed(job.speed), format_eta(job.eta)].filter(Boolean).join(' · ')
      : [picks, ended ? `${ended}에 끝남` : ''].filter(Boolean).join(' · ');
    set_text(r.meta, meta);
    const pct = Number(job.percent) || 0;
    set_text(r.pct, pct === 0 && job.state !== 'running' ? '' : format_percent(pct));
    r.fill.style.width = `${Math.min(100, Math.max(0, pct))}%`;
    r.bar.setAttribute('aria-valuenow', String(Math.round(pct)));
    r.bar.setAttribute('aria-label', `${display_title(job)} 진행률`);

    // While running, `error` holds raw lines collected from the engine; the
    // explanation exists only once the job has ended.
    const warning = first_paragraph(job.warning);
    const error = job.state === 'error' ? first_paragraph(job.error) : '';
    // What the automatic recovery mended, in the engine's own words.
    set_text(r.note, Array.isArray(job.recovered) ? job.recovered.join(' · ') : '');
    set_text(r.warning, warning);
    set_text(r.error, error);
    const detail = job.state === 'error' && error !== '' ? String(job.detail ?? '').trim() : '';
    if (r.raw.textContent !== detail) r.raw.textContent = detail;
    r.detail.hidden = detail === '';
    if (detail === '') r.detail.open = false;

    const names = active ? [] : action_names(bracket_names(`${warning}\n${error}`), job.state);
    const files = !active && Array.isArray(job.files) ? job.files : [];
    const sig = JSON.stringify([job.state, names, files]);
    if (sig !== r.sig) {
      r.sig = sig;
      this.rebuild_buttons(r, job, names, active);
      this.rebuild_files(r, job, files);
    }
    r.job = job;
  }

  // Rebuilt only when the state, the names or the files change; the focused
  // button is found again by its key.
  rebuild_buttons(r, job, names, active) {
    const focused = r.li.contains(document.activeElement) ? document.activeElement.dataset.key : null;
    r.buttons.replaceChildren(...names.map((name) => button(name, `act:${name}`, () => this.h.act(name, r.job))));
    r.buttons.hidden = names.length === 0;
    const controls = [];
    if (active) controls.push(button('취소', 'cancel', () => this.h.cancel(r.job)));
    controls.push(button('목록에서 빼기', 'remove', () => this.h.remove(r.job)));
    r.controls.replaceChildren(...controls);
    if (focused) r.li.querySelector(`[data-key="${CSS.escape(focused)}"]`)?.focus();
  }

  rebuild_files(r, job, files) {
    const focused = r.files.contains(document.activeElement) ? document.activeElement.dataset.key : null;
    const kids = [];
    files.forEach((path, i) => {
      const li = el('li', 'job-file');
      const name = el('span', 'file-name', base_name(path));
      name.title = path;
      li.append(name, button('위치 열기', `open:${i}`, () => this.h.reveal(path)));
      if (is_sub_text(path)) li.append(button('자막 글 복사', `copy:${i}`, () => this.h.copy_text(r.job)));
      kids.push(li);
    });
    r.files.replaceChildren(...kids);
    r.files.hidden = kids.length === 0;
    if (focused) r.files.querySelector(`[data-key="${CSS.escape(focused)}"]`)?.focus();
  }
}
