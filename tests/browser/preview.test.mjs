// The preview under the address box: what the real yt-dlp says about local
// pages (an HLS master list with two heights, a page with two videos, a live
// list without its end), one line per address when several are typed, and
// replies that come late.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import test from 'node:test';

import { english_words, layout_problems } from './layout_check.mjs';
import { api_get, media, open_screen, setup, shot_path, until } from './harness.mjs';

const LONG = 180000;
const LIVE = '라이브 방송(또는 예정된 프리미어)입니다. 방송이 끝난 뒤 받아 주세요.';
const HLS = 'application/vnd.apple.mpegurl';

function serve_pages(routes) {
  routes.set('/p/master.m3u8', {
    type: HLS,
    text: '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=854x480,CODECS="avc1.4d401f,mp4a.40.2"\nhi.m3u8\n'
      + '#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=426x240,CODECS="avc1.4d4015,mp4a.40.2"\nlo.m3u8\n',
  });
  // A media list without #EXT-X-ENDLIST is still being broadcast.
  routes.set('/p/live.m3u8', { type: HLS, text: '#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:5\n#EXTINF:2.0,\nseg5.ts\n' });
  routes.set('/p/두 영상.html', {
    html: '<!doctype html><html><head><title>두 영상 모음</title></head><body><video src="a.mp4"></video><video src="b.mp4"></video></body></html>',
  });
  routes.set('/p/a.mp4', { file: 'clip.mp4' });
  routes.set('/p/b.mp4', { file: 'clip.mp4' });
}

async function type_address(page, text) {
  await page.locator('#urls').fill(text);
}

async function qualities(page) {
  return page.locator('#quality option').evaluateAll((os) => os.map((o) => [o.value, o.textContent]));
}

test('one video: its facts, and the quality menu offers only its heights', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  serve_pages(env.media.routes);
  const page = await open_screen(env.browser, env.engine.url);
  const all = await qualities(page);
  assert.equal(all.length, 7);
  await type_address(page, env.media.url('/p/master.m3u8'));
  await page.locator('#preview .preview-title', { hasText: 'master' }).waitFor({ timeout: LONG });
  assert.deepEqual(await qualities(page), [['best', '최고 화질'], ['480', '480p'], ['240', '240p']]);
  // The saved choice is not changed by the shorter menu.
  assert.equal((await api_get(env.engine, '/api/config')).config.quality, 'best');
  await type_address(page, '');
  await until(async () => (await qualities(page)).length === 7, LONG, 'every height again');
  assert.equal(await page.locator('#preview').isVisible(), false);
  assert.deepEqual(page.problems, []);
});

test('a video\'s title, channel, length and picture, as the engine describes a YouTube video', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  const thumb = path.join(media(), 'thumb.jpg');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=320x180', '-frames:v', '1', thumb]);
  env.media.routes.set('/thumb.jpg', { file: 'thumb.jpg', type: 'image/jpeg' });
  for (const [width, height] of [[820, 560], [1000, 880]]) {
    const page = await open_screen(env.browser, env.engine.url, { width, height });
    // No local page makes yt-dlp name a channel: this reply is the one the
    // engine gives for a YouTube video.
    await page.route('**/api/info', (r) => r.fulfill({
      status: 200, contentType: 'application/json; charset=utf-8',
      body: JSON.stringify({
        ok: true, kind: 'video', title: '서울 야경 타임랩스', uploader: '밤하늘 채널', count: 1, duration: 3725,
        thumbnail: env.media.url('/thumb.jpg'), heights: [1080, 720, 360],
      }),
    }));
    await type_address(page, 'https://www.youtube.com/watch?v=abcdefghijk');
    const card = page.locator('#preview .preview-card');
    await card.waitFor();
    assert.equal(await card.locator('.preview-title').textContent(), '서울 야경 타임랩스');
    assert.equal(await card.locator('.preview-facts').textContent(), '밤하늘 채널 · 1:02:05');
    await page.waitForFunction(() => document.querySelector('#preview img')?.complete);
    assert.equal(await card.locator('img').evaluate((i) => i.naturalWidth), 320);
    assert.deepEqual((await qualities(page)).map((q) => q[0]), ['best', '1080', '720', '360']);
    await page.screenshot({ path: shot_path(`preview-video-${width}x${height}.png`) });
    assert.deepEqual(await page.evaluate(layout_problems), [], `${width}×${height}`);
    assert.deepEqual(await page.evaluate(english_words), [], `${width}×${height}`);
    await page.context().close();
  }
});

test('a page with two videos is a playlist whose picked entries go with the download', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  serve_pages(env.media.routes);
  const page = await open_screen(env.browser, env.engine.url, { width: 820, height: 560 });
  const url = env.media.url('/p/두 영상.html');
  const looked_up = page.waitForResponse((r) => r.url().endsWith('/api/info'));
  await type_address(page, url);
  const info = await (await looked_up).json();
  const preview = page.locator('#preview');
  await preview.locator('.preview-title', { hasText: '두 영상 모음' }).waitFor({ timeout: LONG });
  assert.equal(await preview.locator('.preview-facts').textContent(), '영상 2개');
  const boxes = preview.getByRole('checkbox');
  assert.equal(await boxes.count(), 2);
  for (let i = 0; i < 2; i++) assert.equal(await boxes.nth(i).isChecked(), true);
  // Entries are listed by their titles where the engine names them, else by position.
  const titles = Array.isArray(info.entries) ? info.entries.map((e) => e.title) : ['1번째 영상', '2번째 영상'];
  assert.deepEqual(await preview.locator('.preview-entry').allTextContents(), titles);
  await boxes.nth(1).uncheck();
  await preview.getByText('2개 중 1개를 받습니다').waitFor();
  await page.screenshot({ path: shot_path('preview-playlist-820x560.png') });
  assert.deepEqual(await page.evaluate(layout_problems), []);
  assert.deepEqual(await page.evaluate(english_words), []);

  // None picked: nothing is queued.
  await preview.getByRole('button', { name: '모두 빼기' }).click();
  await page.locator('#urls').press('Enter');
  await page.locator('#status', { hasText: '재생목록에서 받을 영상을 하나 이상 골라 주세요.' }).waitFor();
  assert.equal((await api_get(env.engine, '/api/jobs')).jobs.length, 0);

  await boxes.nth(0).check();
  const sent = page.waitForRequest((r) => r.url().endsWith('/api/download'));
  await page.locator('#urls').press('Enter');
  const body = (await sent).postDataJSON();
  assert.deepEqual(body.urls, [url]);
  assert.deepEqual(body.items, { [url]: '1' });
  assert.deepEqual(body.items_total, { [url]: 2 });
  // The picks are the request's alone, never a setting.
  await until(async () => (await api_get(env.engine, '/api/jobs')).jobs.length === 1, LONG, 'the job');
  // The engine keeps the picks on the job, and its row says how many of how many.
  const [job] = (await api_get(env.engine, '/api/jobs')).jobs;
  assert.equal(job.playlist_items, '1');
  assert.equal(job.items_total, 2);
  await page.locator('.job-meta', { hasText: '2개 중 1개' }).waitFor({ timeout: LONG });
  const config = (await api_get(env.engine, '/api/config')).config;
  assert.equal('items' in config, false);
  assert.equal('items_total' in config, false);
  assert.deepEqual(page.problems, []);
});

test('a live broadcast is refused before anything is queued', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  serve_pages(env.media.routes);
  const page = await open_screen(env.browser, env.engine.url);
  await type_address(page, env.media.url('/p/live.m3u8'));
  await page.locator('#preview', { hasText: LIVE }).waitFor({ timeout: LONG });
  let queued = 0;
  page.on('request', (r) => { if (r.url().endsWith('/api/download')) queued++; });
  await page.locator('#urls').press('Enter');
  await page.locator('#status', { hasText: LIVE }).waitFor();
  assert.equal(queued, 0);
  assert.equal(await page.locator('#urls').inputValue(), env.media.url('/p/live.m3u8'));
  assert.equal((await api_get(env.engine, '/api/jobs')).jobs.length, 0);
  assert.deepEqual(page.problems, []);
});

test('several addresses get one short line each', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  serve_pages(env.media.routes);
  const page = await open_screen(env.browser, env.engine.url);
  const urls = [env.media.url('/p/master.m3u8'), env.media.url('/p/두 영상.html'), env.media.url('/p/없는 쪽.html')];
  await type_address(page, urls.join('\n'));
  const lines = page.locator('#preview .preview-line');
  await until(async () => (await page.locator('#preview .preview-dim').count()) === 0, LONG, 'every lookup');
  assert.equal(await lines.count(), 3);
  // The failed address leads, the others keep their order.
  assert.match(await lines.nth(0).getAttribute('class'), /\bbad\b/);
  assert.equal(await lines.nth(1).locator('.preview-title').textContent(), 'master');
  assert.equal(await lines.nth(2).locator('.preview-facts').textContent(), '영상 2개');
  // A missing page is said as a job of the same address says it.
  assert.equal(await lines.nth(0).locator('.preview-error').textContent(), '그 주소에 페이지가 없습니다(404). 주소가 맞는지 확인해 주세요. 지워진 영상일 수도 있습니다.');
  assert.match(await lines.nth(0).locator('.preview-error').getAttribute('title'), /HTTP Error 404/);
  assert.equal(await lines.nth(0).locator('.preview-url').textContent(), urls[2]);
  // Multi-address previews keep the full quality menu.
  assert.equal(await page.locator('#quality option').count(), 7);
  assert.deepEqual(await page.evaluate(english_words), []);
  assert.deepEqual(page.problems, []);

  // At the smallest height the box scrolls; the failed address, typed last
  // of five, still shows without scrolling.
  const small = await open_screen(env.browser, env.engine.url, { width: 820, height: 560 });
  const many = [urls[0], urls[1], urls[0] + '?b', urls[1] + '?c', urls[2]];
  await type_address(small, many.join('\n'));
  await until(async () => (await small.locator('#preview .preview-dim').count()) === 0, LONG, 'every lookup');
  const bad = small.locator('#preview .preview-line.bad');
  const box = await small.locator('#preview').boundingBox();
  const line = await bad.boundingBox();
  assert.ok(line.y >= box.y && line.y + line.height <= box.y + box.height + 0.5, `${JSON.stringify(line)} in ${JSON.stringify(box)}`);
  assert.deepEqual(small.problems, []);
});

test('a late reply never overwrites a newer address, and typing goes on meanwhile', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  serve_pages(env.media.routes);
  const page = await open_screen(env.browser, env.engine.url);
  const slow = env.media.url('/p/master.m3u8');
  const quick = env.media.url('/p/두 영상.html');
  // The first lookup's reply is held back here until the second one is shown.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route('**/api/info', async (r) => {
    const reply = await r.fetch();
    if (r.request().postDataJSON().url === slow) await held;
    await r.fulfill({ response: reply });
  });
  const first = page.waitForRequest((r) => r.url().endsWith('/api/info') && r.postDataJSON().url === slow);
  await type_address(page, slow);
  await first;
  await page.locator('#urls').fill('');
  await page.locator('#urls').pressSequentially(quick);
  assert.equal(await page.locator('#urls').inputValue(), quick);
  await page.locator('#preview .preview-title', { hasText: '두 영상 모음' }).waitFor({ timeout: LONG });
  release();
  await page.waitForResponse((r) => r.url().endsWith('/api/info') && r.request().postDataJSON().url === slow);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  assert.equal(await page.locator('#preview .preview-title').textContent(), '두 영상 모음');
  assert.equal(await page.locator('#preview', { hasText: 'master' }).count(), 0);
  assert.equal(await page.locator('#quality option').count(), 7);
  assert.deepEqual(page.problems, []);
});
