// Runs inside the page: finds text that overlaps other text or controls, and
// text cut off by its box or the window. Returns a list of descriptions.
export function layout_problems(opts = {}) {
  const problems = [];
  const dialog = document.querySelector('dialog[open]');
  const scope = dialog || document.body;
  const vw = document.documentElement.clientWidth;
  const vh = document.documentElement.clientHeight;
  const CONTROLS = new Set(['BUTTON', 'INPUT', 'SELECT', 'TEXTAREA']);

  const label = (el) => {
    const id = el.id ? `#${el.id}` : '';
    const cls = el.className && typeof el.className === 'string' ? `.${el.className.split(' ')[0]}` : '';
    return `${el.tagName.toLowerCase()}${id}${cls} "${(el.innerText || el.value || '').trim().slice(0, 30)}"`;
  };

  const shown = (el) => {
    for (let e = el; e && e !== document.documentElement; e = e.parentElement) {
      const cs = getComputedStyle(e);
      if (cs.display === 'none' || cs.visibility === 'hidden' || cs.opacity === '0') return false;
    }
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  };

  // The part of a box that its scrolling ancestors let the eye see; null
  // when scrolled out of sight (that is scrolling, not cutting).
  const visible_part = (el, rect) => {
    let { left, top, right, bottom } = rect;
    for (let e = el.parentElement; e && e !== document.body; e = e.parentElement) {
      const cs = getComputedStyle(e);
      if (cs.overflowY === 'visible' && cs.overflowX === 'visible') continue;
      const c = e.getBoundingClientRect();
      left = Math.max(left, c.left); right = Math.min(right, c.right);
      top = Math.max(top, c.top); bottom = Math.min(bottom, c.bottom);
    }
    return right - left > 1 && bottom - top > 1 ? { left, top, right, bottom } : null;
  };

  const boxes = [];
  const add = (el, rect, what) => {
    const v = visible_part(el, rect);
    if (v) boxes.push({ el, r: v, what });
  };

  for (const el of scope.querySelectorAll('*')) {
    if (!shown(el)) continue;
    if (CONTROLS.has(el.tagName)) {
      if (el.type === 'hidden') continue;
      add(el, el.getBoundingClientRect(), label(el));
      // A button narrower than its words cuts them.
      if (el.tagName === 'BUTTON' && el.scrollWidth > el.clientWidth + 1) problems.push(`cut: ${label(el)}`);
      continue;
    }
    if (el.closest('button, select, textarea')) continue;
    for (const node of el.childNodes) {
      if (node.nodeType !== Node.TEXT_NODE || !node.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const r of range.getClientRects()) {
        if (r.width < 1 || r.height < 1) continue;
        add(el, r, label(el));
        // Text beyond the window's edges, or beyond a box that clips without scrolling.
        if (r.right > vw + 1 || r.left < -1) problems.push(`outside the window: ${label(el)}`);
        for (let e = el; e && e !== document.body; e = e.parentElement) {
          const cs = getComputedStyle(e);
          const clips_x = cs.overflowX !== 'visible';
          const clips_y = cs.overflowY === 'hidden' || cs.overflowY === 'clip';
          if (!clips_x && !clips_y) continue;
          const c = e.getBoundingClientRect();
          const scrolls_y = cs.overflowY === 'auto' || cs.overflowY === 'scroll';
          if (clips_x && (r.right > c.right + 1 || r.left < c.left - 1)) problems.push(`cut across: ${label(el)} in ${label(e)}`);
          if (clips_y && !scrolls_y && (r.bottom > c.bottom + 1 || r.top < c.top - 1)) problems.push(`cut down: ${label(el)} in ${label(e)}`);
        }
      }
    }
  }

  // Outside scrolling areas nothing may fall below the window's bottom.
  for (const b of boxes) {
    if (!opts.page_scrolls && b.r.bottom > vh + 1) problems.push(`below the window: ${b.what}`);
  }

  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const a = boxes[i];
      const b = boxes[j];
      if (a.el === b.el || a.el.contains(b.el) || b.el.contains(a.el)) continue;
      const w = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
      const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
      if (w > 1 && h > 1) problems.push(`overlap: ${a.what} / ${b.what}`);
    }
  }
  if (document.documentElement.scrollWidth > vw + 1) problems.push('the page scrolls sideways');
  return [...new Set(problems)];
}

// Words in Latin letters that the screen shows, apart from the program's
// name, version numbers, size units and data (addresses, paths, titles).
export function english_words() {
  const dialog = document.querySelector('dialog[open]');
  const scope = dialog || document.body;
  const DATA = '.job-title, .file-name, #app-version, .job-meta, .job-pct, .bar, .engine-notes, .preview-title, .preview-url, .preview-entry, .job-detail-text, .history-title, .history-url, .history-files';
  const texts = [];
  const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (!el || el.closest(DATA) || el.closest('[hidden]') || el.closest('textarea')) continue;
    if (el.closest('option') && el.closest('select')?.id === 'quality') continue;
    if (getComputedStyle(el).display === 'none') continue;
    texts.push(n.textContent);
  }
  for (const el of scope.querySelectorAll('[placeholder], [title], [aria-label]')) {
    if (el.closest(DATA)) continue;
    texts.push(el.getAttribute('placeholder') || '', el.getAttribute('aria-label') || '');
  }
  const words = texts.join(' ')
    .replace(/Vellomi/g, '')
    .replace(/\d+(\.\d+)*\s*(MB\/s|MB|p)\b/g, '')
    .replace(/v?\d+(\.\d+)+/g, '')
    .match(/[A-Za-z]{2,}/g);
  return words || [];
}
