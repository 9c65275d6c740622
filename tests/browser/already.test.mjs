// An address whose video is saved already: the engine knows it by the list
// and by the files it placed, says "이미 받은 영상입니다" with the file, and
// queues it again only when asked.
import assert from 'node:assert/strict';
import test from 'node:test';

import { api_get, open_screen, row, setup, until } from './harness.mjs';

const LONG = 180000;

test('queuing a finished address again names its file and queues only on "다시 받기"', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  env.media.routes.set('/v/받은 영상.mp4', { file: 'clip.mp4' });
  const url = env.media.url('/v/받은 영상.mp4');
  const page = await open_screen(env.browser, env.engine.url);
  await page.locator('#urls').fill(url);
  await page.locator('#urls').press('Enter');
  await row(page, '받은 영상').locator('.job-phase', { hasText: /^완료$/ }).waitFor({ timeout: LONG });
  const [done] = (await api_get(env.engine, '/api/jobs')).jobs;
  const file = done.files.find((f) => f.endsWith('.mp4'));
  const name = file.split('/').pop();

  const hint = page.locator('#already .already-row');
  const ask_again = async () => {
    const sent = page.waitForResponse((r) => r.url().endsWith('/api/download'));
    await page.locator('#urls').fill(url);
    await page.locator('#urls').press('Enter');
    return (await sent).json();
  };

  // Known from the list.
  let reply = await ask_again();
  assert.deepEqual(reply.ids, []);
  assert.deepEqual(reply.already, [{ url, file, text: '이미 받은 영상입니다' }]);
  await hint.filter({ hasText: '이미 받은 영상입니다' }).filter({ hasText: name }).waitFor();
  assert.equal((await api_get(env.engine, '/api/jobs')).jobs.length, 1);

  // Known from the files the engine placed, once the list no longer holds it.
  await row(page, '받은 영상').getByRole('button', { name: '목록에서 빼기' }).click();
  await page.locator('#jobs-empty').waitFor({ state: 'visible' });
  reply = await ask_again();
  assert.deepEqual(reply.ids, []);
  assert.equal(reply.already[0].file, file);
  assert.equal((await api_get(env.engine, '/api/jobs')).jobs.length, 0);

  // Asked for: queued and fetched once more.
  await hint.getByRole('button', { name: '다시 받기' }).click();
  await until(async () => (await api_get(env.engine, '/api/jobs')).jobs.length === 1, LONG, 'the job queued again');
  // The file is there already, so the run ends done with a phrase of its own.
  await page.locator('li.job[data-state="done"]').waitFor({ timeout: LONG });
  await hint.first().waitFor({ state: 'detached' });
  assert.deepEqual(page.problems, []);
});
