// What the page itself does with the address box and the list: lines that
// are not addresses, drops anywhere, the paste button, the overall bar and
// the window title, failing desktop routes, the folder a blank form never
// saves, ended dates, the incremental job list and whether the page is in view.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import { format_ended } from '../../web/js/text.js';
import { english_words, layout_problems } from './layout_check.mjs';
import { api_get, open_screen, patch_job_list, row, setup, shot_path, until } from './harness.mjs';

const LONG = 180000;
const SETTLE = 30000;
const NOT_ADDRESS = '안녕하세요 이건 주소가 아니에요';

test('addresses typed without a scheme are counted as addresses and queued as https', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  env.media.routes.set('/v/짧은 주소.mp4', { file: 'clip.mp4' });
  const page = await open_screen(env.browser, env.engine.url);
  // The local server's address as a user types a site's: host, port and path.
  const typed = env.media.url('/v/짧은 주소.mp4').replace(/^http:\/\//, '');
  const sent = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/download')) sent.push(r.postDataJSON()); });
  await page.locator('#urls').fill([typed, NOT_ADDRESS].join('\n'));
  assert.equal(await page.locator('#urls-count').textContent(), '주소 1개 · 주소가 아닌 줄 1개(2번째 줄)는 받지 않습니다');
  await page.locator('#urls').press('Enter');
  await until(() => sent.length === 1, LONG, 'the download request');
  assert.deepEqual(sent[0].urls, [`https://${typed}`]);
  // The server speaks plain HTTP, so the job ends failed, in Korean.
  const failed = page.locator('li.job[data-state="error"]');
  await failed.waitFor({ timeout: LONG });
  // What was queued leaves the box; the sentence stays.
  await until(async () => (await page.locator('#urls').inputValue()) === NOT_ADDRESS, LONG, 'the queued line out of the box');
  const [job] = (await api_get(env.engine, '/api/jobs')).jobs;
  assert.equal(job.url, `https://${typed}`);
  assert.match(job.error, /^[\uac00-\ud7a3]/);
  assert.deepEqual(page.problems, []);
});

test('lines that are not addresses are counted, marked and never queued', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  env.media.routes.set('/v/좋은 주소.mp4', { file: 'clip.mp4' });
  const page = await open_screen(env.browser, env.engine.url);
  const good = env.media.url('/v/좋은 주소.mp4');

  // Only a sentence: refused, nothing sent.
  let sent = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/download')) sent.push(r.postDataJSON()); });
  await page.locator('#urls').fill(NOT_ADDRESS);
  await page.locator('#urls-count', { hasText: '주소가 아닌 줄 1개(1번째 줄)는 받지 않습니다' }).waitFor();
  await page.locator('#urls').press('Enter');
  await page.locator('#status', { hasText: '주소가 아닌 줄은 받지 않습니다: 1번째 줄.' }).waitFor();
  assert.deepEqual(sent, []);
  assert.equal(await page.locator('#urls').getAttribute('aria-invalid'), 'true');

  // With an address among them: only the address goes, the rest stays.
  await page.locator('#urls').fill([NOT_ADDRESS, good, 'ftp://127.0.0.1/파일', ''].join('\n'));
  assert.equal(await page.locator('#urls-count').textContent(), '주소 1개 · 주소가 아닌 줄 2개(1번째, 3번째 줄)는 받지 않습니다');
  assert.match(await page.locator('#urls').getAttribute('class'), /has-bad/);
  await page.screenshot({ path: shot_path('not-addresses-1000x880.png') });
  await page.locator('#urls').press('Enter');
  await until(() => sent.length === 1, LONG, 'the download request');
  assert.deepEqual(sent[0].urls, [good]);
  await row(page, '좋은 주소').locator('.job-phase', { hasText: /^완료$/ }).waitFor({ timeout: LONG });
  assert.deepEqual((await api_get(env.engine, '/api/jobs')).jobs.map((j) => j.url), [good]);
  assert.equal(await page.locator('#urls').inputValue(), `${NOT_ADDRESS}\nftp://127.0.0.1/파일`);
  assert.match(await page.locator('#status').textContent(), /주소가 아닌 줄 2개는 넣지 않았습니다/);
  assert.deepEqual(await page.evaluate(english_words), []);
  assert.deepEqual(page.problems, []);
});

test('a link dropped anywhere goes into the address box and the page stays; a dropped file is refused', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  const page = await open_screen(env.browser, env.engine.url);
  const before = page.url();
  const link = env.media.url('/v/끌어온 영상.mp4');
  await page.locator('#urls').fill('https://www.youtube.com/watch?v=abcdefghijk');
  const drop = (what) => page.evaluate(({ what, link }) => {
    const dt = new DataTransfer();
    if (what === 'link') {
      dt.setData('text/uri-list', `# 주석 줄\r\n${link}`);
      dt.setData('text/plain', link);
    } else {
      dt.items.add(new File(['영상'], '내 영상.mp4', { type: 'video/mp4' }));
    }
    const target = document.querySelector(what === 'link' ? '.jobs' : 'header');
    const over = new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true });
    target.dispatchEvent(over);
    const ev = new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true });
    target.dispatchEvent(ev);
    return [over.defaultPrevented, ev.defaultPrevented];
  }, { what, link });

  assert.deepEqual(await drop('link'), [true, true]);
  assert.equal(await page.locator('#urls').inputValue(), `https://www.youtube.com/watch?v=abcdefghijk\n${link}`);
  await page.locator('#status', { hasText: '끌어다 놓은 주소를 넣었습니다.' }).waitFor();
  assert.deepEqual(await drop('file'), [true, true]);
  await page.locator('#status', { hasText: '파일은 넣을 수 없습니다. 영상이나 재생목록의 링크를 끌어다 놓으세요.' }).waitFor();
  assert.equal(await page.locator('#urls').inputValue(), `https://www.youtube.com/watch?v=abcdefghijk\n${link}`);
  assert.equal(page.url(), before);
  assert.equal(await page.locator('#app-version').textContent() !== '', true);
  assert.deepEqual(page.problems, []);
});

test('the paste button adds every line of the clipboard, and says so in Korean when it cannot read it', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  const page = await open_screen(env.browser, env.engine.url);
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.engine.base });
  const lines = [env.media.url('/v/하나.mp4'), env.media.url('/v/둘.mp4')];
  await page.evaluate((text) => navigator.clipboard.writeText(text), `${lines.join('\r\n')}\r\n`);
  await page.getByRole('button', { name: '붙여 넣기' }).click();
  await page.locator('#status', { hasText: '2줄을 붙여 넣었습니다.' }).waitFor();
  assert.equal(await page.locator('#urls').inputValue(), lines.join('\n'));
  assert.equal(await page.locator('#urls-count').textContent(), '주소 2개');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'urls');

  // A clipboard the page may not read: this stands for a desktop that refuses.
  await page.evaluate(() => {
    navigator.clipboard.readText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
  });
  await page.getByRole('button', { name: '붙여 넣기' }).click();
  await page.locator('#status', { hasText: '클립보드를 읽지 못했습니다. 주소 칸을 누르고 Ctrl+V로 붙여 넣어 주세요.' }).waitFor();
  assert.equal(await page.locator('#urls').inputValue(), lines.join('\n'));
  assert.deepEqual(page.problems, []);
});

test('one bar above the list and the window title carry the overall progress while something runs', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  env.media.routes.set('/v/느린 영상.mp4', { file: 'clip.mp4', stall_after: 8000 });
  const page = await open_screen(env.browser, env.engine.url, { width: 820, height: 560 });
  const base = await page.title();
  assert.match(base, /^Vellomi v\d+(\.\d+)+$/);
  assert.equal(await page.locator('#overall').isVisible(), false);
  await page.locator('#urls').fill(env.media.url('/v/느린 영상.mp4'));
  await page.locator('#urls').press('Enter');
  await page.locator('li.job[data-state="running"] .job-meta:not([hidden])').waitFor({ timeout: LONG });
  await page.locator('#overall').waitFor();
  await page.waitForFunction((b) => /^\d+% · /.test(document.title) && document.title.endsWith(` · ${b}`), base);
  const [job] = (await api_get(env.engine, '/api/jobs')).jobs;
  assert.equal(await page.title(), `${Math.floor(job.percent)}% · ${base}`);
  assert.match(await page.locator('#overall-text').textContent(), /^전체 \d+\.\d% · 1개 남음$/);
  await page.screenshot({ path: shot_path('overall-820x560.png') });
  assert.deepEqual(await page.evaluate(layout_problems), []);
  assert.deepEqual(await page.evaluate(english_words), []);

  await page.getByRole('button', { name: '취소' }).click();
  await page.waitForFunction((b) => document.title === b, base, { timeout: LONG });
  assert.equal(await page.locator('#overall').isVisible(), false);
  assert.deepEqual(page.problems, []);
});

test('"열기", "위치 열기" and "설명서" show the route\'s Korean text when nothing could be opened', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  env.media.routes.set('/v/열 영상.mp4', { file: 'clip.mp4' });
  const page = await open_screen(env.browser, env.engine.url);
  await page.locator('#urls').fill(env.media.url('/v/열 영상.mp4'));
  await page.locator('#urls').press('Enter');
  const done = row(page, '열 영상');
  await done.locator('.job-phase', { hasText: /^완료$/ }).waitFor({ timeout: LONG });
  // In the sandbox no desktop opens anything: these replies are the ones the
  // window host gives when the shell could not open what was asked.
  const refusals = {
    '/api/open': '파일 관리자를 열지 못했습니다.',
    '/api/help': '설명서를 열지 못했습니다. 설명서 파일이 없습니다.',
  };
  for (const [route, error] of Object.entries(refusals)) {
    await page.route(`**${route}`, (r) => r.fulfill({
      status: 200, contentType: 'application/json; charset=utf-8', body: JSON.stringify({ ok: false, error }),
    }));
  }
  for (const [button, scope, error] of [
    ['열기', page.locator('#download-form'), refusals['/api/open']],
    ['위치 열기', done, refusals['/api/open']],
    ['설명서', page.locator('header'), refusals['/api/help']],
  ]) {
    await page.evaluate(() => { document.getElementById('status').textContent = ''; });
    await scope.getByRole('button', { name: button, exact: true }).click();
    await page.locator('#status.bad', { hasText: error }).waitFor();
  }
  assert.deepEqual(page.problems, []);
});

test('a form that did not get its settings never saves an empty folder', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  env.media.routes.set('/v/빈 폼.mp4', { file: 'clip.mp4' });
  const stored_before = (await api_get(env.engine, '/api/config')).config.outdir;
  assert.ok(stored_before.endsWith('Vellomi'));
  const context = await env.browser.newContext({ viewport: { width: 1000, height: 880 }, locale: 'ko-KR' });
  t.after(() => context.close());
  const page = await context.newPage();
  // The stored settings do not arrive, as after a page that came back blank.
  await page.route('**/api/config', (r) => (r.request().method() === 'GET'
    ? r.fulfill({ status: 500, contentType: 'application/json; charset=utf-8', body: '{"ok":false,"error":"설정을 읽지 못했습니다."}' })
    : r.continue()));
  const bodies = [];
  page.on('request', (r) => { if (r.method() === 'POST' && /\/api\/(config|download)$/.test(r.url())) bodies.push(r.postDataJSON()); });
  await page.goto(env.engine.url);
  await page.locator('#status', { hasText: '설정을 읽지 못했습니다.' }).waitFor();
  assert.equal(await page.locator('#outdir').inputValue(), '');
  await page.getByText('영상 + 자막', { exact: true }).click();
  await until(() => bodies.length === 1, LONG, 'the mode saved');
  await page.locator('#urls').fill(env.media.url('/v/빈 폼.mp4'));
  await page.locator('#urls').press('Enter');
  await until(() => bodies.length === 2, LONG, 'the download request');
  for (const body of bodies) assert.equal('outdir' in body, false, JSON.stringify(body));
  await until(async () => (await api_get(env.engine, '/api/jobs')).jobs.some((j) => j.state === 'done'), LONG, 'the download');
  const stored = JSON.parse(fs.readFileSync(env.sandbox.config_path, 'utf8'));
  assert.equal(stored.outdir ?? stored_before, stored_before);
  assert.equal((await api_get(env.engine, '/api/config')).config.outdir, stored_before);
});

test('finished rows show when they ended, and picked entries of a playlist', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  env.media.routes.set('/v/끝난 영상.mp4', { file: 'clip.mp4' });
  const page = await open_screen(env.browser, env.engine.url);
  await page.locator('#urls').fill(env.media.url('/v/끝난 영상.mp4'));
  await page.locator('#urls').press('Enter');
  const done = row(page, '끝난 영상');
  await done.locator('.job-phase', { hasText: /^완료$/ }).waitFor({ timeout: LONG });
  const [job] = (await api_get(env.engine, '/api/jobs')).jobs;
  // The engine's own ended_at where it has one; else the list is given one.
  const ended = Number.isFinite(job.ended_at) ? job.ended_at : 1766300400;
  await patch_job_list(page, (reply) => {
    for (const j of reply.jobs) {
      j.ended_at ??= ended;
      Object.assign(j, { playlist_items: '1-3,5', items_total: 9 });
    }
  });
  await page.reload();
  const meta = row(page, '끝난 영상').locator('.job-meta');
  await meta.waitFor();
  const when = await page.evaluate(async (s) => (await import('/js/text.js')).format_ended(s), ended);
  assert.equal(when, format_ended(ended));
  assert.equal(await meta.textContent(), `9개 중 4개 · ${when}에 끝남`);
  assert.deepEqual(page.problems, []);
});

test('the list is polled with the incremental form when the engine numbers its changes', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  const page = await open_screen(env.browser, env.engine.url);
  // An engine that numbers its changes, as the contract describes it.
  const job = (id, title, state) => ({ id, url: `https://example.invalid/${id}`, title, state, phase: state === 'done' ? '완료' : '받는 중', percent: state === 'done' ? 100 : 10 });
  const asked = [];
  let version = 7;
  await page.route('**/api/jobs*', async (r) => {
    const since = new URL(r.request().url()).searchParams.get('since');
    asked.push(since);
    let reply;
    if (since === null) {
      reply = { ok: true, version, jobs: [job('a', '첫째', 'done'), job('b', '둘째', 'running')] };
    } else if (since === '7') {
      version = 9;
      reply = { ok: true, version, jobs: [job('c', '셋째', 'running')], removed: ['a'], order: ['b', 'c'] };
    } else {
      reply = { ok: true, version, jobs: [], removed: [], order: ['b', 'c'] };
    }
    await r.fulfill({ status: 200, contentType: 'application/json; charset=utf-8', body: JSON.stringify({ ...reply, maint: {} }) });
  });
  await page.reload();
  await page.waitForFunction(() => [...document.querySelectorAll('.job-title')].map((e) => e.textContent).join() === '셋째,둘째', null, { timeout: LONG });
  await until(() => asked.includes('9'), LONG, 'a poll since the newest version');
  assert.equal(asked[0], null);
  assert.equal(asked[1], '7');
  assert.equal(await page.locator('li.job').count(), 2);
  assert.deepEqual(page.problems, []);
});

test('against the engine itself the incremental list stays right through adds, progress, cancels and removes', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  env.media.routes.set('/v/첫 영상.mp4', { file: 'clip.mp4' });
  env.media.routes.set('/v/둘째 영상.mp4', { file: 'clip.mp4' });
  // Sends the start of the file and then nothing: a job that keeps running.
  env.media.routes.set('/v/긴 영상.mp4', { file: 'clip.mp4', stall_after: 8000 });
  const page = await open_screen(env.browser, env.engine.url);
  const polls = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/api/jobs') polls.push(new URL(r.url()).searchParams.get('since'));
  });
  // The screen's rows (id, state, phase, title), newest first, and the engine's
  // full list must agree.
  const screen = () => page.evaluate(() => [...document.querySelectorAll('li.job')].map((li) => [
    li.dataset.id, li.dataset.state, li.querySelector('.job-phase').textContent,
    li.querySelector('.job-title').textContent]));
  let last = null;
  const agree = async () => {
    const rows = await screen();
    const jobs = (await api_get(env.engine, '/api/jobs')).jobs.reverse();
    last = { rows, jobs: jobs.map((j) => [j.id, j.state, j.phase]) };
    return rows.length === jobs.length && rows.every(([id, state, phase], i) =>
      id === jobs[i].id && state === jobs[i].state && phase === (jobs[i].phase || ''));
  };
  const settle = async (what) => {
    // The engine's list changes while the screen polls: wait until one view holds for both.
    await until(agree, SETTLE, what).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(last)}`); });
  };

  await page.locator('#urls').fill([env.media.url('/v/첫 영상.mp4'), env.media.url('/v/긴 영상.mp4')].join('\n'));
  await page.locator('#urls').press('Enter');
  await row(page, '첫 영상').locator('.job-phase', { hasText: /^완료$/ }).waitFor({ timeout: LONG });
  await page.locator('li.job[data-state="running"]').waitFor({ timeout: LONG });
  await settle('two jobs, one done and one running');
  // Progress arrives through polls that ask only for what changed.
  await until(() => polls.some((s) => s !== null && Number(s) > 0), LONG, 'an incremental poll');

  await page.locator('#urls').fill(env.media.url('/v/둘째 영상.mp4'));
  await page.locator('#urls').press('Enter');
  await row(page, '둘째 영상').locator('.job-phase', { hasText: /^완료$/ }).waitFor({ timeout: LONG });
  await settle('a third job added');

  await page.locator('li.job[data-state="running"]').getByRole('button', { name: '취소' }).click();
  await page.locator('li.job[data-state="canceled"]').waitFor({ timeout: LONG });
  await settle('the running job cancelled');

  await row(page, '첫 영상').getByRole('button', { name: '목록에서 빼기' }).click();
  await until(async () => (await page.locator('li.job').count()) === 2, LONG, 'the removed row gone');
  await settle('a finished job removed');
  const titles = (await screen()).map((r) => r[3]);
  assert.equal(titles.some((tt) => tt.includes('첫 영상')), false);
  assert.ok(polls.filter((s) => s !== null).length > polls.filter((s) => s === null).length,
    'most polls are incremental');
  assert.deepEqual(page.problems, []);
});

test('the page tells the engine when it is in view', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  const context = await env.browser.newContext({ locale: 'ko-KR' });
  t.after(() => context.close());
  const page = await context.newPage();
  const told = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/visibility')) told.push(r.postDataJSON()); });
  await page.goto(env.engine.url);
  await until(() => told.length >= 1, SETTLE, 'the first visibility report');
  assert.deepEqual(told[0], { visible: true });
  // A hidden page says so (the event the browser sends when its tab goes to the background).
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await until(() => told.some((b) => b.visible === false), SETTLE, 'the hidden report');
  assert.deepEqual(told.at(-1), { visible: false });
});
