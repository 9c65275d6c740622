// The engine's JSON routes. Every call resolves to a reply record with `ok`;
// a route the engine does not have yet and a lost connection become failed
// replies with Korean text, so the screen keeps working without them.

export const OFFLINE_TEXT = '프로그램 엔진과 연결되지 않습니다. 프로그램을 다시 시작해 보세요.';
export const MISSING_TEXT = '이 기능은 아직 준비되지 않았습니다.';

const TOKEN_KEY = 'vellomi-token';

// This start's access token: from the address's fragment ("#t=…", which no
// server or log ever sees), kept in the tab's session storage for reloads.
// The fragment leaves the address bar once read.
function read_token() {
  const found = /(?:^#|&)t=([0-9a-f]+)/.exec(location.hash);
  let token = '';
  try {
    if (found) sessionStorage.setItem(TOKEN_KEY, found[1]);
    token = found ? found[1] : sessionStorage.getItem(TOKEN_KEY) || '';
  } catch {
    token = found ? found[1] : '';
  }
  if (found) history.replaceState(null, '', location.pathname + location.search);
  return token;
}

const TOKEN = read_token();

// keepalive lets a call made as the page goes away still reach the engine.
export async function api(path, body, { keepalive = false } = {}) {
  const headers = { 'X-Vellomi-Token': TOKEN };
  const init = body === undefined
    ? { method: 'GET', cache: 'no-store', headers }
    : {
        method: 'POST',
        cache: 'no-store',
        headers: { ...headers, 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
        keepalive,
      };
  let res;
  try {
    res = await fetch(path, init);
  } catch {
    return { ok: false, error: OFFLINE_TEXT, offline: true };
  }
  let reply = null;
  try {
    reply = await res.json();
  } catch {
    reply = null;
  }
  if (res.status === 404 && (!reply || reply.error === 'not found')) {
    return { ok: false, error: MISSING_TEXT, missing: true };
  }
  if (!reply || typeof reply !== 'object' || Array.isArray(reply)) {
    return { ok: false, error: `응답을 읽지 못했습니다(${res.status}).` };
  }
  if (typeof reply.ok !== 'boolean') reply.ok = res.ok;
  return reply;
}
