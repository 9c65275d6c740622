// Downloads through the screen with the real yt-dlp and media from a local server.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { api_get, open_screen, row, setup, until } from './harness.mjs';

const LONG = 180000;

test('pasted addresses are downloaded, reach "완료" and list their files', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  env.media.routes.set('/v/산책 영상.mp4', { file: 'clip.mp4' });
  env.media.routes.set('/v/두번째.mp4', { file: 'clip.mp4' });
  const page = await open_screen(env.browser, env.engine.url);

  // Keyboard only: the address box has the focus, Shift+Enter breaks the
  // line, Enter starts.
  await page.keyboard.type(env.media.url('/v/산책 영상.mp4'));
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type(env.media.url('/v/두번째.mp4'));
  await page.keyboard.press('Enter');

  for (const [title, file] of [['산책 영상', '산책 영상.mp4'], ['두번째', '두번째.mp4']]) {
    const job = row(page, title);
    await job.locator('.job-phase', { hasText: /^완료$/ }).waitFor({ timeout: LONG });
    assert.equal(await job.getAttribute('data-state'), 'done');
    assert.equal(await job.locator('.job-pct').textContent(), '100.0%');
    const listed = job.locator('.job-file', { hasText: file });
    await listed.waitFor();
    assert.equal(await listed.getByRole('button', { name: '위치 열기' }).count(), 1);
    const on_disk = path.join(env.sandbox.home, 'Downloads', 'Vellomi', file);
    assert.ok(fs.statSync(on_disk).size > 0, on_disk);
  }
  assert.equal(await page.locator('#urls').inputValue(), '');
  assert.equal(await page.locator('li.job').count(), 2);

  // The reveal button sends that file's path.
  const first = row(page, '산책 영상');
  await first.getByRole('button', { name: '위치 열기' }).click();
  await until(() => page.desktop.length > 0, 30000, 'the reveal request');
  const jobs = (await api_get(env.engine, '/api/jobs')).jobs;
  const done = jobs.find((j) => j.title === '산책 영상');
  assert.deepEqual(page.desktop.at(-1), { route: '/api/open', body: { path: done.files[0] } });

  // Finished jobs go with "끝난 항목 지우기", once the user says so.
  const ask = page.getByRole('dialog', { name: '끝난 항목 지우기' });
  await page.getByRole('button', { name: '끝난 항목 지우기' }).click();
  await ask.getByRole('button', { name: '닫기' }).click();
  await ask.waitFor({ state: 'hidden' });
  assert.equal((await api_get(env.engine, '/api/jobs')).jobs.length, jobs.length);
  await page.getByRole('button', { name: '끝난 항목 지우기' }).click();
  await ask.getByRole('button', { name: '지우기', exact: true }).click();
  await page.locator('#jobs-empty').waitFor({ state: 'visible' });
  assert.equal((await api_get(env.engine, '/api/jobs')).jobs.length, 0);
  assert.deepEqual(page.problems, []);
});

test('a running job shows its progress and can be cancelled, then removed', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  // The server sends the first bytes and then holds the line.
  env.media.routes.set('/v/멈춘 영상.mp4', { file: 'clip.mp4', stall_after: 8000 });
  const page = await open_screen(env.browser, env.engine.url);
  await page.locator('#urls').fill(env.media.url('/v/멈춘 영상.mp4'));
  await page.getByRole('button', { name: '받기 시작' }).click();

  const job = page.locator('li.job').first();
  await page.locator('li.job[data-state="running"] .job-phase', { hasText: '받는 중' }).waitFor({ timeout: LONG });
  await page.waitForFunction(() => {
    const meta = document.querySelector('li.job .job-meta');
    return meta && /MB/.test(meta.textContent);
  }, null, { timeout: LONG });
  assert.match(await job.locator('.job-pct').textContent(), /^\d+\.\d%$/);

  await job.getByRole('button', { name: '취소' }).click();
  await page.locator('li.job[data-state="canceled"]').waitFor({ timeout: LONG });
  assert.equal(await job.locator('.job-phase').textContent(), '취소됨');
  // A cancelled job offers to try again, and no cancel any more.
  assert.equal(await job.getByRole('button', { name: '다시 시도', exact: true }).count(), 1);
  assert.equal(await job.getByRole('button', { name: '취소' }).count(), 0);

  await job.getByRole('button', { name: '목록에서 빼기' }).click();
  await page.locator('#jobs-empty').waitFor({ state: 'visible' });
  assert.equal((await api_get(env.engine, '/api/jobs')).jobs.length, 0);
});

test('with "다 받으면 파일 위치 열기" on, a job that ends "완료" reveals its first file once', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  env.media.routes.set('/v/열어 볼 영상.mp4', { file: 'clip.mp4' });
  const page = await open_screen(env.browser, env.engine.url);
  await page.getByRole('button', { name: '설정', exact: true }).click();
  await page.getByLabel('다 받으면 파일 위치 열기').check();
  await page.getByRole('button', { name: '저장', exact: true }).click();
  await page.waitForFunction(async () => {
    const r = await fetch('/api/config', { headers: { 'X-Vellomi-Token': sessionStorage.getItem('vellomi-token') } });
    return (await r.json()).config.openafter === true;
  });

  await page.locator('#urls').fill(env.media.url('/v/열어 볼 영상.mp4'));
  await page.keyboard.press('Enter');
  const job = row(page, '열어 볼 영상');
  await job.locator('.job-phase', { hasText: /^완료$/ }).waitFor({ timeout: LONG });
  const files = (await api_get(env.engine, '/api/jobs')).jobs[0].files;
  const opened = () => page.desktop.filter((d) => d.route === '/api/open');
  await until(() => opened().length > 0, 30000, 'the reveal request');
  assert.deepEqual(opened(), [{ route: '/api/open', body: { path: files[0] } }]);

  // A reload does not reveal a job that had already ended. The first poll
  // has decided once the row shows; the help request, sent after it, marks
  // the point by which its reveal would have arrived.
  await page.reload();
  await row(page, '열어 볼 영상').waitFor();
  await page.getByRole('button', { name: '설명서' }).click();
  await until(() => page.desktop.some((d) => d.route === '/api/help'), 30000, 'the help request');
  assert.equal(opened().length, 1);
});
