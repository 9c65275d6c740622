// "자막 글 복사": subtitles fetched by the real yt-dlp from a local page whose
// video carries a Korean track, turned into text by the engine, copied by the screen.
import assert from 'node:assert/strict';
import test from 'node:test';

import { open_screen, setup } from './harness.mjs';

const LONG = 180000;
const VTT = 'WEBVTT\n\n00:00:00.000 --> 00:00:01.000\n안녕하세요 여러분\n\n00:00:01.000 --> 00:00:02.000\n오늘은 산책을 합니다.\n';
const PAGE = '<!doctype html><html><head><meta charset="utf-8"><title>자막 강의</title></head><body>'
  + '<video controls src="/media/clip.mp4"><track kind="subtitles" srclang="ko" label="한국어" src="/media/ko.vtt"></video>'
  + '</body></html>';

for (const mode of ['영상 + 자막', '자막만']) {
  test(`with "${mode}" the finished job copies its subtitle text`, async (t) => {
    const env = await setup();
    t.after(() => env.teardown());
    env.media.routes.set('/media/clip.mp4', { file: 'clip.mp4' });
    env.media.routes.set('/media/ko.vtt', { text: VTT, type: 'text/vtt' });
    env.media.routes.set('/watch/강의', { html: PAGE });
    const page = await open_screen(env.browser, env.engine.url);
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(env.engine.url).origin });

    await page.getByText(mode, { exact: true }).click();
    await page.locator('#urls').fill(env.media.url('/watch/강의'));
    await page.keyboard.press('Enter');
    const done = page.locator('li.job[data-state="done"]');
    await done.waitFor({ timeout: LONG });
    assert.ok((await done.locator('.job-file .file-name').allTextContents()).some((n) => n.endsWith('.txt')));

    await done.getByRole('button', { name: '자막 글 복사' }).click();
    const status = page.locator('#status', { hasText: /자막 글 .+자를 복사했습니다\./ });
    await status.waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(copied, '안녕하세요 여러분 오늘은 산책을 합니다.');
    assert.equal(await status.textContent(), `자막 글 ${[...copied].length}자를 복사했습니다.`);
    assert.deepEqual(page.problems, []);
  });
}
