// The screen at the window's smallest and its first size: no text on text,
// none cut off, no English words; screenshots are kept for a person to look at.
import assert from 'node:assert/strict';
import path from 'node:path';
import test from 'node:test';

import { api_get, api_post, launch_browser, open_screen, setup, shot_path, SOURCE_DIR, until } from './harness.mjs';
import { english_words, layout_problems } from './layout_check.mjs';

const LONG = 180000;
const SIZES = [[820, 560], [1000, 880]];

test('the screen with finished, failed and running jobs fits at 820×560 and 1000×880', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  const long_title = '서울 야경 타임랩스 — 한강 다리와 남산이 함께 보이는 아주 긴 제목의 영상 모음 첫째 편';
  env.media.routes.set(`/v/${long_title}.mp4`, { file: 'clip.mp4' });
  env.media.routes.set('/v/붐비는 영상.mp4', { status: 429 });
  env.media.routes.set('/v/느린 영상.mp4', { file: 'clip.mp4', stall_after: 8000 });
  const reply = await api_post(env.engine, '/api/download', {
    urls: [env.media.url(`/v/${long_title}.mp4`), env.media.url('/v/붐비는 영상.mp4')],
  });
  assert.equal(reply.ok, true);
  await until(async () => (await api_get(env.engine, '/api/jobs')).jobs.every((j) => j.state === 'done' || j.state === 'error'),
    LONG, 'the first jobs to end');
  await api_post(env.engine, '/api/download', { urls: [env.media.url('/v/느린 영상.mp4')] });

  for (const [width, height] of SIZES) {
    const page = await open_screen(env.browser, env.engine.url, { width, height });
    await page.locator('li.job[data-state="running"] .job-meta:not([hidden])').waitFor({ timeout: LONG });
    await page.locator('li.job[data-state="error"] .job-error').waitFor();
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: shot_path(`screen-${width}x${height}.png`) });
    assert.deepEqual(await page.evaluate(layout_problems), [], `main screen at ${width}×${height}`);
    assert.deepEqual(await page.evaluate(english_words), [], `words at ${width}×${height}`);

    // The job list scrolls to its last row without cutting it.
    await page.locator('#job-list').evaluate((e) => { e.scrollTop = e.scrollHeight; });
    assert.deepEqual(await page.evaluate(layout_problems), [], `scrolled list at ${width}×${height}`);

    for (const mode of ['댓글만', '영상 + 자막']) {
      await page.getByText(mode, { exact: true }).click();
      if (mode === '영상 + 자막') await page.getByLabel('댓글도 받기').check();
      assert.deepEqual(await page.evaluate(layout_problems), [], `${mode} at ${width}×${height}`);
    }
    await page.screenshot({ path: shot_path(`screen-comments-${width}x${height}.png`) });

    await page.getByRole('button', { name: '설정', exact: true }).click();
    await page.getByRole('dialog', { name: '설정' }).waitFor();
    await page.screenshot({ path: shot_path(`settings-${width}x${height}.png`) });
    assert.deepEqual(await page.evaluate(layout_problems), [], `settings at ${width}×${height}`);
    assert.deepEqual(await page.evaluate(english_words), [], `settings words at ${width}×${height}`);
    await page.keyboard.press('Escape');

    await page.locator('li.job[data-state="error"]').getByRole('button', { name: '다시 시도', exact: true }).focus();
    assert.deepEqual(page.problems, []);
    await page.context().close();
  }
});

test('the screen stands when the engine has none of the job, pick or help routes', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  const page = await open_screen(env.browser, env.engine.url, { width: 820, height: 560 });
  // As the engine answers a path that no route takes.
  const not_found = (r) => r.fulfill({ status: 404, contentType: 'application/json; charset=utf-8', body: '{"ok":false,"error":"not found"}' });
  for (const route of ['/api/jobs', '/api/download', '/api/help', '/api/subtext']) await page.route(`**${route}`, not_found);
  await page.reload();
  await page.waitForFunction(() => document.getElementById('app-version').textContent !== '');
  await page.locator('#urls').fill('http://127.0.0.1:9/없는 곳.mp4');
  await page.keyboard.press('Enter');
  await page.locator('#status', { hasText: '이 기능은 아직 준비되지 않았습니다.' }).waitFor();
  assert.equal(await page.locator('#jobs-empty').isVisible(), true);
  assert.deepEqual(page.problems, []);
  assert.deepEqual(await page.evaluate(english_words), []);
});

test('missing tools show «준비 필요» at the top', async (t) => {
  // A search path with nothing on it: neither yt-dlp nor ffmpeg is found.
  const env = await setup({ extra_env: (sandbox) => ({ PATH: path.join(sandbox.root, 'tmp') }) });
  t.after(() => env.teardown());
  const page = await open_screen(env.browser, env.engine.url, { width: 820, height: 560 });
  const engine = page.locator('#tool-engine');
  const ffmpeg = page.locator('#tool-ffmpeg');
  await page.waitForFunction(() => /준비 필요/.test(document.getElementById('tool-engine').textContent));
  assert.equal(await engine.textContent(), '엔진 «준비 필요»');
  assert.equal(await ffmpeg.textContent(), '변환 도구 «준비 필요»');
  assert.match(await engine.getAttribute('class'), /\bbad\b/);
  await page.screenshot({ path: shot_path('tools-missing-820x560.png') });
  assert.deepEqual(await page.evaluate(layout_problems), []);
  assert.deepEqual(await page.evaluate(english_words), []);
});

test('the help document is Korean and explains the modes, files, buttons, comments and the key', async (t) => {
  const browser = await launch_browser();
  t.after(() => browser.close());
  const file = path.join(SOURCE_DIR, 'res', '설명서.html');
  const page = await browser.newPage({ viewport: { width: 1000, height: 880 } });
  await page.goto(`file://${file}`);
  const text = await page.locator('body').innerText();
  for (const words of ['영상 + 자막', '자막만', '댓글만', '저장 폴더', '다시 시도', '로그인 상태로 다시 시도',
    '엔진 업데이트 후 재시도', '도구 다시 준비 후 재시도', '지금 준비하기', '자막 글 복사', '유튜브 데이터 키',
    '- 댓글.xlsx', '동시에 받을 개수', '로그인에 쓸 브라우저', '쿠키 파일', '중단된 작업 모두 다시 시작', '/help',
    '파일 관리자']) {
    assert.ok(text.includes(words), words);
  }
  // Every link inside the document leads to one of its own sections.
  for (const href of await page.locator('a[href]').evaluateAll((as) => as.map((a) => a.getAttribute('href')))) {
    assert.match(href, /^#/);
    assert.equal(await page.locator(href).count(), 1, href);
  }
  await page.screenshot({ path: shot_path('help.png'), fullPage: false });
  assert.deepEqual(await page.evaluate(layout_problems, { page_scrolls: true }), []);
});

test('at 820×560 four address lines show without a scroll bar, three rows fit, and "받을 것" sits beside its buttons', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  for (const name of ['첫째 영상', '둘째 영상']) env.media.routes.set(`/v/${name}.mp4`, { file: 'clip.mp4' });
  env.media.routes.set('/v/받는 중.mp4', { file: 'clip.mp4', stall_after: 8000 });
  await api_post(env.engine, '/api/download', { urls: [env.media.url('/v/첫째 영상.mp4'), env.media.url('/v/둘째 영상.mp4')] });
  await until(async () => (await api_get(env.engine, '/api/jobs')).jobs.every((j) => j.state === 'done'), LONG, 'the first jobs');
  await api_post(env.engine, '/api/download', { urls: [env.media.url('/v/받는 중.mp4')] });

  for (const [width, height] of SIZES) {
    const page = await open_screen(env.browser, env.engine.url, { width, height });
    await page.locator('li.job[data-state="running"] .job-meta:not([hidden])').waitFor({ timeout: LONG });
    await page.locator('li.job[data-state="done"]').nth(1).waitFor();
    const lines = ['https://www.youtube.com/watch?v=aaaaaaaaaaa', 'https://www.youtube.com/watch?v=bbbbbbbbbbb',
      'https://www.youtube.com/playlist?list=PLcccccccccccccccccc', '여기는 주소가 아닌 줄'];
    await page.locator('#urls').fill(lines.join('\n'));
    await page.locator('#preview .preview-line').first().waitFor();
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: shot_path(`four-lines-${width}x${height}.png`) });

    const box = await page.locator('#urls').evaluate((e) => ({ scroll: e.scrollHeight, client: e.clientHeight }));
    assert.ok(box.scroll <= box.client, `address box scrolls at ${width}×${height}: ${JSON.stringify(box)}`);
    const fit = await page.evaluate(() => {
      const list = document.getElementById('job-list').getBoundingClientRect();
      return [...document.querySelectorAll('li.job')].filter((li) => {
        const r = li.getBoundingClientRect();
        return r.top >= list.top - 1 && r.bottom <= list.bottom + 1;
      }).length;
    });
    assert.ok(fit >= 3, `only ${fit} rows fit at ${width}×${height}`);
    const beside = await page.evaluate(() => {
      const label = document.getElementById('modes-label').getBoundingClientRect();
      const first = document.querySelector('#modes label').getBoundingClientRect();
      return { label_right: label.right, first_left: first.left, label_mid: (label.top + label.bottom) / 2, first_top: first.top, first_bottom: first.bottom };
    });
    assert.ok(beside.label_right <= beside.first_left, JSON.stringify(beside));
    assert.ok(beside.label_mid > beside.first_top && beside.label_mid < beside.first_bottom, JSON.stringify(beside));
    assert.equal(await page.locator('#overall').isVisible(), true);
    assert.deepEqual(await page.evaluate(layout_problems), [], `${width}×${height}`);
    assert.deepEqual(await page.evaluate(english_words), [], `${width}×${height}`);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  }
});
