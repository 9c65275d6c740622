// The history panel with the real engine: finished downloads are found by
// one syllable or the address, a row shows the file and its folder, queues
// the address again after saying it was received, and entries are forgotten
// while the files stay.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import { api_get, api_post, open_screen, setup, shot_path, until } from './harness.mjs';
import { english_words, layout_problems } from './layout_check.mjs';

const LONG = 180000;

async function all_ended(engine) {
  const jobs = (await api_get(engine, '/api/jobs')).jobs;
  return jobs.length > 0 && jobs.every((j) => ['done', 'error', 'canceled'].includes(j.state));
}

test('the history panel searches, shows, queues again and forgets', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  env.media.routes.set('/v/강아지 산책.mp4', { file: 'clip.mp4' });
  env.media.routes.set('/v/고양이 낮잠.mp4', { file: 'clip.mp4' });
  const dog = env.media.url('/v/강아지 산책.mp4');
  // One after the other, so the order they ended in is known.
  for (const url of [dog, env.media.url('/v/고양이 낮잠.mp4')]) {
    const reply = await api_post(env.engine, '/api/download', { urls: [url] });
    assert.equal(reply.ok, true);
    await until(() => all_ended(env.engine), LONG, 'the download to end');
  }

  const page = await open_screen(env.browser, env.engine.url, { width: 820, height: 560 });
  await page.getByRole('button', { name: '받은 기록' }).click();
  const dialog = page.getByRole('dialog', { name: '받은 기록' });
  await dialog.waitFor();
  const rows = dialog.locator('li.history-item');
  await until(async () => (await rows.count()) === 2, 30000, 'both entries');
  // Newest first.
  assert.equal(await rows.first().locator('.history-title').textContent(), '고양이 낮잠');
  assert.equal(await rows.first().locator('.history-outcome').textContent(), '완료');
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: shot_path('history-820x560.png') });
  assert.deepEqual(await page.evaluate(layout_problems), [], 'the panel at 820×560');
  assert.deepEqual(await page.evaluate(english_words), [], 'the panel speaks Korean');

  // One syllable, then the address; then a text nothing holds.
  const search = dialog.getByRole('searchbox', { name: '받은 기록 찾기' });
  await search.fill('산');
  await until(async () => (await rows.count()) === 1, 30000, 'the search by one syllable');
  assert.equal(await rows.first().locator('.history-title').textContent(), '강아지 산책');
  await search.fill('고양이 낮');
  await until(async () => (await rows.count()) === 1
    && (await rows.first().locator('.history-title').textContent()) === '고양이 낮잠', 30000, 'a longer text');
  await search.fill('없는 영상');
  await dialog.locator('#history-empty').waitFor({ state: 'visible' });
  assert.equal(await dialog.locator('#history-empty').textContent(), '"없는 영상"이(가) 들어간 기록이 없습니다.');
  await search.fill('');
  await search.press('Enter');
  await until(async () => (await rows.count()) === 2, 30000, 'every entry again');
  assert.equal(await dialog.isVisible(), true, 'Enter in the search box keeps the panel open');

  // The file and its folder through the open route.
  const entries = (await api_get(env.engine, '/api/history')).items;
  const entry = entries.find((e) => e.url === dog);
  assert.ok(entry && entry.files.length === 1, JSON.stringify(entries));
  assert.ok(fs.existsSync(entry.files[0]), entry.files[0]);
  const row = rows.filter({ hasText: '강아지 산책' });
  await row.getByRole('button', { name: '파일 보기' }).click();
  await until(() => page.desktop.length === 1, 30000, 'the file shown');
  assert.deepEqual(page.desktop[0], { route: '/api/open', body: { path: entry.files[0] } });
  await row.getByRole('button', { name: '폴더 열기' }).click();
  await until(() => page.desktop.length === 2, 30000, 'the folder opened');
  assert.deepEqual(page.desktop[1], { route: '/api/open', body: { path: entry.files[0].slice(0, entry.files[0].lastIndexOf('/')) } });

  // Received before: it says so first, and queues on the second press.
  await row.getByRole('button', { name: '다시 받기' }).click();
  await row.locator('.history-note', { hasText: '이미 받은 영상입니다' }).waitFor();
  assert.equal((await api_get(env.engine, '/api/jobs')).jobs.length, 2, 'nothing queued yet');
  await page.screenshot({ path: shot_path('history-received-820x560.png') });
  assert.deepEqual(await page.evaluate(layout_problems), [], 'the received note at 820×560');
  await row.getByRole('button', { name: '그래도 다시 받기' }).click();
  await row.locator('.history-note', { hasText: '받기 목록에 넣었습니다.' }).waitFor();
  await until(async () => (await api_get(env.engine, '/api/jobs')).jobs.filter((j) => j.url === dog).length === 2,
    30000, 'the address queued again');
  await until(() => all_ended(env.engine), LONG, 'the download again to end');

  // Forget one, then everything (asked once more); the files stay.
  await search.press('Enter');
  await until(async () => (await rows.count()) === 3, 30000, 'the new entry');
  await rows.filter({ hasText: '고양이 낮잠' }).getByRole('button', { name: '기록에서 지우기' }).click();
  await until(async () => (await rows.count()) === 2, 30000, 'one entry forgotten');
  await dialog.getByRole('button', { name: '기록 모두 지우기' }).click();
  assert.equal((await api_get(env.engine, '/api/history')).items.length, 2, 'the first press only asks');
  await dialog.getByRole('button', { name: /정말 모두 지우기/ }).click();
  await dialog.locator('#history-empty', { hasText: '아직 받은 기록이 없습니다.' }).waitFor();
  assert.deepEqual((await api_get(env.engine, '/api/history')).items, []);
  assert.ok(fs.existsSync(entry.files[0]), 'the files stay');

  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden' });
  assert.deepEqual(page.problems, []);
});
