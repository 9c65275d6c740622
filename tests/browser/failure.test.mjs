// Failed jobs: the Korean explanation's first paragraph, and buttons that act.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import { api_get, open_screen, patch_job_list, row, setup, shot_path, until } from './harness.mjs';

const LONG = 180000;

// Each server answer makes the real yt-dlp fail in its own words.
const CASES = [
  {
    name: 'a refusal for too many requests',
    path: '/v/붐비는 영상.mp4',
    route: { status: 429 },
    head: '요청이 많아 유튜브가 잠시 막았습니다. 몇 분 뒤 다시 시도하세요.',
    // Not the bare number: the media server's port may hold it.
    raw: /HTTP Error 429/,
  },
  {
    name: 'a page without a video',
    path: '/v/안내 쪽',
    route: { html: '<!doctype html><html><body><p>영상이 없습니다</p></body></html>' },
    head: '지원하지 않는 주소입니다. 유튜브 영상·재생목록 링크가 맞는지 확인하세요.',
    raw: /Unsupported URL/,
  },
];

for (const c of CASES) {
  test(`${c.name}: the explanation's head is shown and "다시 시도" runs the job again in its place`, async (t) => {
    const env = await setup();
    t.after(() => env.teardown());
    env.media.routes.set(c.path, c.route);
    const page = await open_screen(env.browser, env.engine.url);
    const url = env.media.url(c.path);
    await page.locator('#urls').fill(url);
    await page.keyboard.press('Enter');

    const failed = page.locator('li.job[data-state="error"]');
    await failed.waitFor({ timeout: LONG });
    assert.equal(await failed.locator('.job-phase').textContent(), '실패');
    assert.equal(await failed.locator('.job-error').innerText(), c.head);
    // The raw engine text is the record's detail, behind the closed "자세히".
    const job = (await api_get(env.engine, '/api/jobs')).jobs[0];
    assert.equal(job.error, c.head);
    assert.match(job.detail, c.raw);
    assert.equal((await page.locator('body').innerText()).match(c.raw), null);

    // The next try works: the same address, now serving a video.
    env.media.routes.set(c.path, { file: 'clip.mp4' });
    await failed.getByRole('button', { name: '다시 시도', exact: true }).click();
    const done = page.locator('li.job[data-state="done"]');
    await done.waitFor({ timeout: LONG });
    assert.equal(await done.locator('.job-phase').textContent(), '완료');
    assert.ok(await done.locator('.job-file').count() >= 1);
    const jobs = (await api_get(env.engine, '/api/jobs')).jobs;
    assert.deepEqual(jobs.map((j) => [j.id, j.url]), [[job.id, url]]);
    assert.deepEqual(page.problems, []);
  });
}

test('"다시 시도" keeps the job\'s own options and saves nothing, whatever the screen shows now', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  env.media.routes.set('/v/사라진 영상.mp4', { status: 429 });
  const page = await open_screen(env.browser, env.engine.url);
  await page.locator('#urls').fill(env.media.url('/v/사라진 영상.mp4'));
  await page.keyboard.press('Enter');
  await page.locator('li.job[data-state="error"]').waitFor({ timeout: LONG });
  const [failed] = (await api_get(env.engine, '/api/jobs')).jobs;
  assert.equal(failed.opts.mode, 'video');

  // Another mode on screen, saved as the setting it is.
  await page.getByText('자막만', { exact: true }).click();
  await until(async () => (await api_get(env.engine, '/api/config')).config.mode === 'subs', LONG, 'the new mode saved');
  const config_before = fs.readFileSync(env.sandbox.config_path, 'utf8');

  const sent = page.waitForRequest((r) => r.url().endsWith('/api/retry'));
  await page.getByRole('button', { name: '다시 시도', exact: true }).click();
  assert.deepEqual((await sent).postDataJSON(), { id: failed.id });
  await until(async () => {
    const jobs = (await api_get(env.engine, '/api/jobs')).jobs;
    return jobs.length === 1 && jobs[0].id === failed.id && jobs[0].state === 'error';
  }, LONG, 'the job failed again in its place');
  const [again] = (await api_get(env.engine, '/api/jobs')).jobs;
  assert.equal(again.opts.mode, 'video');
  assert.equal(fs.readFileSync(env.sandbox.config_path, 'utf8'), config_before);
  assert.equal(await page.locator('li.job').count(), 1);
});

test('"로그인 상태로 다시 시도" asks for the browser and sends it with that one retry', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  env.media.routes.set('/v/로그인 영상.mp4', { status: 429 });
  const url = env.media.url('/v/로그인 영상.mp4');
  const page = await open_screen(env.browser, env.engine.url);
  await page.locator('#urls').fill(url);
  await page.keyboard.press('Enter');
  await page.locator('li.job[data-state="error"]').waitFor({ timeout: LONG });
  const [failed] = (await api_get(env.engine, '/api/jobs')).jobs;
  // The job's explanation names the login button: the screen's own list is
  // fed that text here, since no local server makes yt-dlp ask for a login.
  const login_error = '유튜브가 로그인 확인을 요구합니다.\n→ 아래 [로그인 상태로 다시 시도]를 눌러 주세요.\n\nERROR: [youtube] abcdefghijk: Sign in to confirm you’re not a bot';
  await patch_job_list(page, (reply) => {
    for (const j of reply.jobs) if (j.id === failed.id) j.error = login_error;
  });
  const job = page.locator(`li.job[data-id="${failed.id}"]`);
  await job.getByRole('button', { name: '로그인 상태로 다시 시도' }).waitFor();
  assert.equal(await job.locator('.job-error').innerText(),
    '유튜브가 로그인 확인을 요구합니다.\n→ 아래 [로그인 상태로 다시 시도]를 눌러 주세요.');

  // The request goes to the real engine, which queues the job again.
  await page.unroute('**/api/jobs');
  await job.getByRole('button', { name: '로그인 상태로 다시 시도' }).click();
  const dialog = page.getByRole('dialog', { name: '로그인 상태로 다시 시도' });
  await dialog.waitFor();
  await dialog.getByLabel('브라우저').selectOption('firefox');
  const sent = page.waitForRequest((r) => r.url().endsWith('/api/retry'));
  await dialog.getByRole('button', { name: '다시 시도', exact: true }).click();
  assert.deepEqual((await sent).postDataJSON(), { id: failed.id, cookies: 'firefox' });
  await until(async () => {
    const jobs = (await api_get(env.engine, '/api/jobs')).jobs;
    return jobs.length === 1 && jobs[0].state === 'error';
  }, LONG, 'the retried job');

  // The browser choice is not a setting, nor kept with the job.
  assert.equal('cookies' in (await api_get(env.engine, '/api/config')).config, false);
  await page.locator('#urls').fill(url);
  const next = page.waitForRequest((r) => r.url().endsWith('/api/download'));
  await page.keyboard.press('Enter');
  assert.equal('cookies' in (await next).postDataJSON(), false);
});

test('a job list that cannot be read whole is kept aside, and the screen says where once', async (t) => {
  const cut = '{"jobs": [{"id": "a", "url": "http://127.0.0.1:9/a.mp4", "sta';
  const env = await setup({
    extra_env: (sandbox) => {
      fs.mkdirSync(sandbox.data_dir, { recursive: true });
      fs.writeFileSync(`${sandbox.data_dir}/jobs.json`, cut);
      return {};
    },
  });
  t.after(() => env.teardown());
  const kept = fs.readdirSync(env.sandbox.data_dir).filter((n) => n.startsWith('jobs.json.damaged-'));
  assert.equal(kept.length, 1);
  const where = `${env.sandbox.data_dir}/${kept[0]}`;
  assert.equal(fs.readFileSync(where, 'utf8'), cut);

  const page = await open_screen(env.browser, env.engine.url);
  const status = page.locator('#status');
  await until(async () => (await status.textContent()) === `작업 목록 파일이 손상되어 따로 보관하고 새로 시작합니다: ${where}`,
    LONG, 'the notice');
  await page.reload();
  await page.waitForFunction(() => document.getElementById('app-version').textContent !== '');
  assert.equal(await status.textContent(), '');
  assert.equal(await page.locator('#job-list li').count(), 0);
});

test('"자세히" on a failed row opens what yt-dlp said, in full, and stays open through the polls', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  env.media.routes.set('/v/없는 영상.mp4', { status: 404 });
  for (const [width, height] of [[820, 560], [1000, 880]]) {
    const page = await open_screen(env.browser, env.engine.url, { width, height });
    if (width === 820) {
      await page.locator('#urls').fill(env.media.url('/v/없는 영상.mp4'));
      await page.keyboard.press('Enter');
    }
    const failed = page.locator('li.job[data-state="error"]');
    await failed.waitFor({ timeout: LONG });
    assert.equal(await failed.locator('.job-error').innerText(),
      '그 주소에 페이지가 없습니다(404). 주소가 맞는지 확인해 주세요. 지워진 영상일 수도 있습니다.');
    const job = (await api_get(env.engine, '/api/jobs')).jobs[0];
    assert.match(job.detail, /HTTP Error 404/);

    const raw = failed.locator('.job-detail-text');
    assert.equal(await raw.isVisible(), false);
    await failed.locator('.job-detail > summary').click();
    await raw.waitFor({ state: 'visible' });
    assert.equal(await raw.innerText(), job.detail);
    // The next polls rewrite the row in place; the toggle stays as the user left it.
    const polls = page.waitForResponse((r) => r.url().includes('/api/jobs'));
    await polls;
    await page.waitForResponse((r) => r.url().includes('/api/jobs'));
    assert.equal(await raw.isVisible(), true);
    // The toggle and the text fit the row.
    const row_box = await failed.boundingBox();
    const raw_box = await raw.boundingBox();
    assert.ok(raw_box.x >= row_box.x && raw_box.x + raw_box.width <= row_box.x + row_box.width + 0.5,
      `${JSON.stringify(raw_box)} inside ${JSON.stringify(row_box)}`);
    await page.screenshot({ path: shot_path(`failed-detail-${width}x${height}.png`) });
    assert.deepEqual(page.problems, []);
    await page.context().close();
  }
});
