// The fifth choice "소리만" with its format and quality, the preview's
// subtitle language and part of one video, and the setting that puts tags,
// chapters and the cover into every file: what each control shows and what
// it sends with the download.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import test from 'node:test';

import { english_words, layout_problems } from './layout_check.mjs';
import { api_get, media, open_screen, setup, shot_path } from './harness.mjs';

const YT = 'https://www.youtube.com/watch?v=abcdefghijk';

// The engine's reply for a YouTube video with own and automatic subtitles
// and chapters: the generic extractor a local page goes through gives no
// automatic captions and no chapters, so the reply is given here as the
// engine's info route shapes it.
function youtube_reply(thumbnail) {
  return {
    ok: true, kind: 'video', title: '서울 야경 타임랩스', uploader: '밤하늘 채널', count: 1, duration: 3725,
    thumbnail, heights: [1080, 720],
    subtitles: [
      { lang: 'ko', name: '한국어', auto: false },
      { lang: 'en-orig', name: 'English (Original)', auto: true },
      { lang: 'ja', name: '일본어', auto: true },
    ],
    chapters: [{ start: 0, end: 30, title: '처음' }, { start: 30, end: 3725, title: '본편' }],
  };
}

async function answer_info(page, reply) {
  await page.route('**/api/info', (r) => r.fulfill({
    status: 200, contentType: 'application/json; charset=utf-8', body: JSON.stringify(reply),
  }));
}

// The body of the next download request, sent by pressing Enter; returns
// once the screen has taken the queued address out of the box.
async function sent_body(page) {
  const sent = page.waitForRequest((r) => r.url().endsWith('/api/download'));
  await page.locator('#urls').press('Enter');
  const request = await sent;
  await request.response();
  await page.waitForFunction(() => document.getElementById('urls').value === '');
  return request.postDataJSON();
}

async function pick_mode(page, name) {
  await page.locator('#modes label', { hasText: new RegExp(`^\\s*${name.replace('+', '\\+')}\\s*$`) }).click();
}

function thumb_route(env) {
  const thumb = path.join(media(), 'thumb.jpg');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=320x180', '-frames:v', '1', thumb]);
  env.media.routes.set('/thumb.jpg', { file: 'thumb.jpg', type: 'image/jpeg' });
  return env.media.url('/thumb.jpg');
}

test('소리만: format and quality beside it, saved like the mode, sent with the download', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  const page = await open_screen(env.browser, env.engine.url, { width: 820, height: 560 });
  const modes = await page.locator('#modes label').allTextContents();
  assert.deepEqual(modes.map((m) => m.trim()), ['영상', '영상 + 자막', '자막만', '댓글만', '소리만']);
  assert.equal(await page.locator('#audio-group').isVisible(), false);

  await pick_mode(page, '소리만');
  assert.equal(await page.locator('#audio-group').isVisible(), true);
  assert.equal(await page.locator('#quality-group').isVisible(), false);
  assert.equal(await page.locator('#embed-group').isVisible(), false);
  // Comments can come with the sound.
  assert.equal(await page.locator('#comments-group').isVisible(), true);
  assert.equal(await page.locator('#audio_format').inputValue(), 'm4a');
  // M4A keeps the best AAC as it is: no rate to pick.
  assert.equal(await page.locator('#audio-quality-group').isVisible(), false);
  await page.locator('#audio_format').selectOption('mp3');
  assert.equal(await page.locator('#audio-quality-group').isVisible(), true);
  assert.equal(await page.locator('#audio_quality').inputValue(), '320k');
  await page.locator('#audio_quality').selectOption('192k');
  await page.locator('#want_comments').check();
  await page.screenshot({ path: shot_path('audio-mp3-820x560.png') });
  assert.deepEqual(await page.evaluate(layout_problems), []);

  await page.locator('#urls').fill(YT);
  const body = await sent_body(page);
  assert.equal(body.mode, 'audio');
  assert.equal(body.audio_format, 'mp3');
  assert.equal(body.audio_quality, '192k');
  assert.equal(body.want_comments, true);
  assert.equal('section' in body, false);
  assert.equal('sub_lang' in body, false);

  // Another mode hides them again.
  await pick_mode(page, '영상');
  assert.equal(await page.locator('#audio-group').isVisible(), false);
  assert.equal(await page.locator('#quality-group').isVisible(), true);
  assert.deepEqual(await page.evaluate(english_words), []);
  assert.deepEqual(page.problems, []);
});

test('the preview lists the video\'s subtitle languages, automatic ones marked, for the modes with subtitles', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  const thumb = thumb_route(env);
  const page = await open_screen(env.browser, env.engine.url, { width: 820, height: 560 });
  await answer_info(page, youtube_reply(thumb));
  await pick_mode(page, '영상 + 자막');
  await page.locator('#urls').fill(YT);
  const lang = page.locator('#preview-sub-lang');
  await lang.waitFor();
  const options = await lang.locator('option').evaluateAll((os) => os.map((o) => [o.value, o.textContent]));
  assert.deepEqual(options, [
    ['', '기본 (한국어, 없으면 영어)'],
    ['ko', '한국어'],
    ['en-orig', 'English (Original) · 자동 생성'],
    ['ja', '일본어 · 자동 생성'],
  ]);
  // Korean, then English stays the choice until the user picks another.
  assert.equal(await lang.inputValue(), '');
  assert.equal('sub_lang' in await sent_body(page), false);

  await page.locator('#urls').fill(YT);
  await lang.waitFor();
  await lang.selectOption('ja');
  await page.waitForFunction(() => document.querySelector('#preview img')?.complete);
  await page.screenshot({ path: shot_path('preview-sub-lang-820x560.png') });
  assert.deepEqual(await page.evaluate(layout_problems), []);
  const body = await sent_body(page);
  assert.equal(body.sub_lang, 'ja');
  assert.equal(body.mode, 'video_subs');
  // Request-only: never a setting.
  assert.equal('sub_lang' in (await api_get(env.engine, '/api/config')).config, false);

  // 자막만 has it too; 영상 and 소리만 fetch no subtitle, so none is sent.
  await page.locator('#urls').fill(YT);
  await lang.waitFor({ state: 'attached' });
  await lang.selectOption('ja');
  await pick_mode(page, '자막만');
  assert.equal(await lang.isVisible(), true);
  await pick_mode(page, '영상');
  assert.equal(await lang.isVisible(), false);
  assert.equal('sub_lang' in await sent_body(page), false);
  assert.deepEqual(page.problems, []);
});

test('a part of one video: "0:30 – 2:15" for 영상 and 소리만, checked before anything is queued', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  const thumb = thumb_route(env);
  const page = await open_screen(env.browser, env.engine.url, { width: 820, height: 560 });
  await answer_info(page, youtube_reply(thumb));
  await page.locator('#urls').fill(YT);
  const section = page.locator('#preview .preview-section');
  await section.waitFor();
  const start = section.getByLabel('구간 시작');
  const end = section.getByLabel('구간 끝');
  assert.equal(await start.getAttribute('placeholder'), '0:30');
  // Empty: the whole video, and nothing extra is sent.
  assert.equal('section' in await sent_body(page), false);

  await page.locator('#urls').fill(YT);
  await section.waitFor();
  await start.fill('0:30');
  await end.fill('2:15');
  await page.waitForFunction(() => document.querySelector('#preview img')?.complete);
  await page.screenshot({ path: shot_path('preview-section-820x560.png') });
  assert.deepEqual(await page.evaluate(layout_problems), []);
  assert.deepEqual(await page.evaluate(english_words), []);
  let body = await sent_body(page);
  assert.deepEqual(body.section, { start: 30, end: 135 });
  assert.equal(body.mode, 'video');

  // 소리만 takes the same part; an hour's form is read too.
  await page.locator('#urls').fill(YT);
  await section.waitFor();
  await pick_mode(page, '소리만');
  assert.equal(await section.isVisible(), true);
  await start.fill('1:00:00');
  await end.fill('1:01:05');
  body = await sent_body(page);
  assert.deepEqual(body.section, { start: 3600, end: 3665 });
  assert.equal(body.mode, 'audio');

  // Modes with subtitles or comments alone have no part.
  await page.locator('#urls').fill(YT);
  await section.waitFor({ state: 'attached' });
  for (const mode of ['영상 + 자막', '자막만', '댓글만']) {
    await pick_mode(page, mode);
    assert.equal(await section.isVisible(), false, mode);
  }

  // Wrong parts are said, and nothing is queued.
  await pick_mode(page, '영상');
  let queued = 0;
  page.on('request', (r) => { if (r.url().endsWith('/api/download')) queued++; });
  const cases = [
    ['2:15', '0:30', '구간의 끝이 시작보다 뒤여야 합니다.'],
    ['0:75', '2:00', '구간은 0:30 – 2:15 처럼 분:초로 적어 주세요.'],
    ['반', '2:00', '구간은 0:30 – 2:15 처럼 분:초로 적어 주세요.'],
    ['0:30', '2:00:00', '구간이 영상 길이(1:02:05)를 넘습니다.'],
  ];
  for (const [from, to, said] of cases) {
    await start.fill(from);
    await end.fill(to);
    await page.locator('#urls').press('Enter');
    await page.locator('#status', { hasText: said }).waitFor();
  }
  assert.equal(queued, 0);
  assert.equal(await page.locator('#urls').inputValue(), YT);

  // Several addresses: no part, the default choices hold.
  await page.locator('#urls').fill(`${YT}\nhttps://www.youtube.com/watch?v=bcdefghijkl`);
  await page.locator('#preview .preview-line').first().waitFor();
  assert.equal(await page.locator('#preview .preview-section').count(), 0);
  assert.deepEqual(page.problems, []);
});

test('tags, chapters and the cover: on by default, one setting turns them off', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  const page = await open_screen(env.browser, env.engine.url);
  await page.locator('#open-settings').click();
  const box = page.locator('#embed_meta');
  assert.equal(await box.isChecked(), true);
  assert.equal((await page.locator('label', { has: box }).textContent()).trim(), '받은 파일에 제목·채널·날짜·챕터·표지 넣기');
  await box.uncheck();
  const saved = page.waitForRequest((r) => r.url().endsWith('/api/config') && r.method() === 'POST');
  await page.locator('#settings-save').click();
  assert.equal((await saved).postDataJSON().embed_meta, false);
  assert.deepEqual(page.problems, []);
});
