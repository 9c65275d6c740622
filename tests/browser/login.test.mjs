// The login a user keeps: the browser offered again on the row where
// reading a browser's login failed, kept as "로그인에 쓸 브라우저" for the
// next jobs, and a cookies file that yt-dlp gets a copy of. The real yt-dlp
// runs against a local server; the sandbox has no browser at all, so a
// browser's login can only fail, which names the browser it was asked for.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { api_get, api_post, open_screen, row, setup, until } from './harness.mjs';

const LONG = 180000;
const LOGIN_READ_FAILED = '브라우저에서 로그인 정보를 읽지 못했습니다.';

// The login members the job list holds with its jobs: none, ever.
function kept_login_members(env) {
  const stored = JSON.parse(fs.readFileSync(path.join(env.sandbox.data_dir, 'jobs.json'), 'utf8'));
  return stored.jobs.flatMap((j) => Object.keys(j.opts).filter((k) => /cookies|login/.test(k)));
}

async function job_of(env, id) {
  return (await api_get(env.engine, '/api/jobs')).jobs.find((j) => j.id === id);
}

test('the failed login row offers the browser again, and the kept one reaches the next job', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  env.media.routes.set('/v/로그인 영상.mp4', { file: 'clip.mp4' });
  env.media.routes.set('/v/다음 영상.mp4', { file: 'clip.mp4' });
  const page = await open_screen(env.browser, env.engine.url);

  // A request's own browser that cannot be read: the row says so and
  // offers the choice again.
  const first = await api_post(env.engine, '/api/download', { urls: [env.media.url('/v/로그인 영상.mp4')], cookies: 'firefox' });
  const [id] = first.ids;
  const failed = page.locator(`li.job[data-id="${id}"]`);
  await failed.locator('.job-error', { hasText: LOGIN_READ_FAILED }).waitFor({ timeout: LONG });
  assert.match((await job_of(env, id)).detail, /firefox/);
  await failed.getByRole('button', { name: '로그인 상태로 다시 시도' }).click();
  const dialog = page.getByRole('dialog', { name: '로그인 상태로 다시 시도' });
  await dialog.getByLabel('브라우저', { exact: true }).selectOption('chrome');
  await dialog.getByLabel('기억해 두고 앞으로 받는 모든 작업에 쓰기').check();
  await dialog.getByRole('button', { name: '다시 시도', exact: true }).click();

  // Kept in the settings, never with the job.
  await until(async () => (await api_get(env.engine, '/api/config')).config.login_browser === 'chrome', LONG, 'the kept browser');
  await until(async () => {
    const j = await job_of(env, id);
    return j.state === 'error' && /chrome/.test(j.detail);
  }, LONG, 'the retry with chrome');
  await failed.getByRole('button', { name: '로그인 상태로 다시 시도' }).waitFor();

  // The next job names no browser of its own and still uses the kept one.
  const sent = page.waitForRequest((r) => r.url().endsWith('/api/download'));
  await page.locator('#urls').fill(env.media.url('/v/다음 영상.mp4'));
  await page.locator('#urls').press('Enter');
  assert.equal('cookies' in (await sent).postDataJSON(), false);
  const next = row(page, '다음 영상');
  await next.locator('.job-error', { hasText: LOGIN_READ_FAILED }).waitFor({ timeout: LONG });
  const jobs = (await api_get(env.engine, '/api/jobs')).jobs;
  assert.match(jobs.find((j) => j.id !== id).detail, /could not find chrome cookies database/);

  // The settings show it, and clearing it there ends it.
  await page.locator('#open-settings').click();
  const settings = page.getByRole('dialog', { name: '설정' });
  assert.equal(await settings.getByLabel('로그인에 쓸 브라우저').inputValue(), 'chrome');
  await settings.getByLabel('로그인에 쓸 브라우저').selectOption('');
  await settings.getByRole('button', { name: '저장' }).click();
  await until(async () => (await api_get(env.engine, '/api/config')).config.login_browser === '', LONG, 'the cleared browser');
  await page.locator('#urls').fill(env.media.url('/v/다음 영상.mp4'));
  await page.locator('#urls').press('Enter');
  await until(async () => (await api_get(env.engine, '/api/jobs')).jobs.some((j) => j.state === 'done'), LONG, 'a job without login');

  assert.deepEqual(kept_login_members(env), []);
  assert.deepEqual(page.problems, []);
});

test('a typed cookies file reaches yt-dlp as a copy that does not stay, and a bad one is refused', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  env.media.routes.set('/v/쿠키 영상.mp4', { file: 'clip.mp4' });
  const page = await open_screen(env.browser, env.engine.url);
  const jar = path.join(env.sandbox.root, 'cookies.txt');
  fs.writeFileSync(jar, [
    '# Netscape HTTP Cookie File',
    '',
    // Domain, subdomains, path, secure, expiry, name, value.
    `127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tvellomi_login\tsigned-in-${process.pid}`,
  ].join('\n') + '\n');
  const not_jar = path.join(env.sandbox.root, 'notes.txt');
  fs.writeFileSync(not_jar, '이건 쿠키 파일이 아닙니다\n');

  // What is no cookies file is refused in Korean and nothing is saved.
  const refused = await api_post(env.engine, '/api/config', { cookies_file: not_jar });
  assert.equal(refused.ok, false);
  assert.match(refused.error, /^쿠키 파일을 쓸 수 없습니다/);
  assert.equal((await api_get(env.engine, '/api/config')).config.cookies_file, '');

  await page.locator('#open-settings').click();
  const settings = page.getByRole('dialog', { name: '설정' });
  await settings.getByLabel('쿠키 파일').fill(jar);
  await settings.getByRole('button', { name: '저장' }).click();
  await until(async () => (await api_get(env.engine, '/api/config')).config.cookies_file === jar, LONG, 'the kept file');

  await page.locator('#urls').fill(env.media.url('/v/쿠키 영상.mp4'));
  await page.locator('#urls').press('Enter');
  await row(page, '쿠키 영상').locator('.job-phase', { hasText: /^완료$/ }).waitFor({ timeout: LONG });
  const asked = env.media.requests.filter((r) => r.path === '/v/쿠키 영상.mp4');
  assert.ok(asked.length > 0);
  for (const r of asked) assert.equal(r.headers.cookie, `vellomi_login=signed-in-${process.pid}`);

  // The copy went with the run; the user's own file is as it was.
  const [job] = (await api_get(env.engine, '/api/jobs')).jobs;
  const outdir = path.dirname(job.files[0]);
  const left = fs.readdirSync(outdir, { recursive: true });
  assert.deepEqual(left.filter((n) => /cookies|login/.test(n)), []);
  assert.match(fs.readFileSync(jar, 'utf8'), /^# Netscape HTTP Cookie File/);
  assert.deepEqual(kept_login_members(env), []);
  assert.deepEqual(page.problems, []);
});
