// Tells the engine whether this page is in view, so the program shows its
// desktop notices only while nobody is looking at the page.
import { api } from './api.js';

function report(visible, keepalive = false) {
  api('/api/visibility', { visible }, { keepalive }).catch(() => {});
}

export function report_visibility() {
  const now = () => document.visibilityState === 'visible';
  report(now());
  document.addEventListener('visibilitychange', () => report(now()));
  // A closed tab says so on its way out.
  window.addEventListener('pagehide', () => report(false, true));
  window.addEventListener('pageshow', (e) => { if (e.persisted) report(now()); });
}
