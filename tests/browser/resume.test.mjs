// Jobs a closed program left unfinished: they come back "중단됨" with the
// percent they had, "중단된 작업 모두 다시 시작" queues them again, and with
// `resume_interrupted` they start again by themselves.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { format_percent } from '../../web/js/text.js';
import { api_get, api_post, open_screen, row, setup, start_engine, until } from './harness.mjs';

const LONG = 180000;

// Queues an address whose download stalls half-way and closes the engine
// while it runs; resolves to the percent the job had last been seen at.
async function interrupt(env, name) {
  env.media.routes.set(`/v/${name}.mp4`, { file: 'clip.mp4', stall_after: 8000 });
  const { ids: [id] } = await api_post(env.engine, '/api/download', { urls: [env.media.url(`/v/${name}.mp4`)] });
  let seen = 0;
  await until(async () => {
    const job = (await api_get(env.engine, '/api/jobs')).jobs.find((j) => j.id === id);
    seen = job.percent;
    return job.state === 'running' && job.percent > 1;
  }, LONG, 'the download under way');
  await env.engine.stop();
  // The stalled answer now ends whole: a run of the job again can finish.
  env.media.routes.set(`/v/${name}.mp4`, { file: 'clip.mp4' });
  return { id, seen };
}

function stored_job(env, id) {
  const list = JSON.parse(fs.readFileSync(path.join(env.sandbox.data_dir, 'jobs.json'), 'utf8'));
  return list.jobs.find((j) => j.id === id);
}

test('an interrupted job keeps its percent and the list offers to start every one again', async (t) => {
  const env = await setup();
  let again = null;
  t.after(async () => {
    await again?.stop();
    await env.teardown();
  });
  const { id, seen } = await interrupt(env, '끊긴 영상');
  // Written with the job's state as the program closed.
  const kept = stored_job(env, id);
  assert.equal(kept.state, 'running');
  assert.ok(kept.percent >= seen && kept.percent > 1, `kept ${kept.percent}, seen ${seen}`);

  again = await start_engine(env.sandbox);
  const page = await open_screen(env.browser, again.url);
  const job = row(page, '끊긴 영상');
  await job.locator('.job-phase', { hasText: /^중단됨$/ }).waitFor({ timeout: LONG });
  assert.equal(await job.locator('.job-pct').textContent(), format_percent(kept.percent));
  // The snapshot gives it to a tenth.
  assert.ok(Math.abs((await api_get(again, '/api/jobs')).jobs[0].percent - kept.percent) < 0.1);

  const resume = page.getByRole('button', { name: '중단된 작업 모두 다시 시작' });
  await resume.click();
  await page.locator('#status', { hasText: '중단된 작업 1개를 다시 시작했습니다.' }).waitFor();
  await job.locator('.job-phase', { hasText: /^완료$/ }).waitFor({ timeout: LONG });
  await resume.waitFor({ state: 'hidden' });
  // Nothing is left to start again; the route says so with no ids.
  assert.deepEqual(await api_post(again, '/api/retry-interrupted', {}), { ok: true, ids: [] });
  assert.deepEqual(page.problems, []);
});

test('with resume_interrupted the jobs start again by themselves at start', async (t) => {
  const env = await setup();
  let again = null;
  t.after(async () => {
    await again?.stop();
    await env.teardown();
  });
  assert.equal((await api_get(env.engine, '/api/config')).config.resume_interrupted, false);
  const page = await open_screen(env.browser, env.engine.url);
  await page.locator('#open-settings').click();
  const settings = page.getByRole('dialog', { name: '설정' });
  await settings.getByLabel('시작할 때 중단된 작업 모두 다시 시작').check();
  await settings.getByRole('button', { name: '저장' }).click();
  await until(async () => (await api_get(env.engine, '/api/config')).config.resume_interrupted === true, LONG, 'the setting saved');
  const { id } = await interrupt(env, '알아서 이어 받기');

  again = await start_engine(env.sandbox);
  await until(async () => {
    const job = (await api_get(again, '/api/jobs')).jobs.find((j) => j.id === id);
    return job && job.state === 'done';
  }, LONG, 'the job done without a click');
  assert.deepEqual((await api_get(again, '/api/jobs')).jobs.map((j) => j.id), [id]);
  assert.deepEqual(page.problems, []);
});
