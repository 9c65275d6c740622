// The desktop buttons of the screen against the engine without a window:
// "위치 열기", "열기", "설명서", "폴더 선택" and "파일 선택" with a stand-in for the
// desktop's opener, and with no desktop at all; the help page of its own.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { fileURLToPath } from 'node:url';

import { SOURCE_DIR, api_get, api_post, open_screen, row, setup, until } from './harness.mjs';

const LONG = 180000;
const NO_DESKTOP = { DISPLAY: '', WAYLAND_DISPLAY: '', VELLOMI_OPENER: '' };
const PICK_TEXT = '브라우저 모드에서는 폴더 고르기 창을 띄울 수 없습니다. 저장 폴더 칸에 폴더 경로를 직접 적어 주세요.';
const PICK_FILE_TEXT = '브라우저 모드에서는 파일 고르기 창을 띄울 수 없습니다. 쿠키 파일 칸에 파일 경로를 직접 적어 주세요.';
const REFUSED_TEXT = '저장 폴더 안에 받은 파일과 폴더만 열 수 있습니다. 이 항목은 열지 않았습니다.';
const MISSING_FEATURE = '이 기능은 아직 준비되지 않았습니다.';

// Stands for the desktop's opener (xdg-open): it writes down the one
// argument it is handed, one line per call, and ends at once.
function stand_in_opener(sandbox) {
  const script = path.join(sandbox.root, 'opener.sh');
  const log = path.join(sandbox.root, 'opened.txt');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  return {
    script,
    opened: () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
  };
}

const as_path = (uri) => fileURLToPath(uri);

async function download_one(env, page, name) {
  env.media.routes.set(`/v/${name}.mp4`, { file: 'clip.mp4' });
  await page.locator('#urls').fill(env.media.url(`/v/${name}.mp4`));
  await page.locator('#urls').press('Enter');
  await row(page, name).locator('.job-phase', { hasText: /^완료$/ }).waitFor({ timeout: LONG });
  const [job] = (await api_get(env.engine, '/api/jobs')).jobs;
  return job;
}

test('without a window the buttons hand the desktop only folders and the help, and the help is a page', async (t) => {
  let opener = null;
  const env = await setup({
    extra_env: (sandbox) => {
      opener = stand_in_opener(sandbox);
      // No display either: the stand-in alone is the desktop here.
      return { DISPLAY: '', WAYLAND_DISPLAY: '', VELLOMI_OPENER: opener.script };
    },
  });
  t.after(() => env.teardown());
  const page = await open_screen(env.browser, env.engine.url, undefined, { desktop: 'engine' });
  const job = await download_one(env, page, '보여 줄 영상');
  const outdir = fs.realpathSync((await api_get(env.engine, '/api/config')).config.outdir);
  assert.equal(path.dirname(fs.realpathSync(job.files[0])), outdir);

  // "위치 열기" on the row: the file's folder.
  await row(page, '보여 줄 영상').getByRole('button', { name: '위치 열기' }).click();
  await until(() => opener.opened().length === 1, LONG, 'the file\'s folder opened');
  assert.equal(as_path(opener.opened()[0]), outdir);

  // "열기" beside the folder box: the download folder.
  await page.locator('#open-folder').click();
  await until(() => opener.opened().length === 2, LONG, 'the download folder opened');
  assert.equal(as_path(opener.opened()[1]), outdir);

  // "설명서": the shipped document, as the file it is.
  await page.locator('#open-help').click();
  await page.locator('#status', { hasText: '설명서를 열었습니다.' }).waitFor();
  await until(() => opener.opened().length === 3, LONG, 'the help opened');
  assert.equal(as_path(opener.opened()[2]), fs.realpathSync(path.join(SOURCE_DIR, 'res', '설명서.html')));

  // "폴더 선택": no dialog without a window; the folder is typed instead.
  await page.locator('#pick-folder').click();
  await page.locator('#status', { hasText: PICK_TEXT }).waitFor();
  await until(() => page.evaluate(() => document.activeElement?.id === 'outdir'), LONG, 'the folder box focused');

  // "파일 선택" for the cookies file: no dialog either; the path is typed.
  await page.locator('#open-settings').click();
  await page.locator('#pick-cookies').click();
  await page.locator('#status', { hasText: PICK_FILE_TEXT }).waitFor();
  await until(() => page.evaluate(() => document.activeElement?.id === 'cookies_file'), LONG, 'the file box focused');
  await page.locator('#settings-cancel').click();

  // What is no folder and no file of a download never reaches the opener.
  const video = job.files[0];
  const others = path.join(env.sandbox.root, '다른 곳');
  fs.mkdirSync(others);
  const outside = path.join(others, '밖의 영상.mp4');
  fs.copyFileSync(video, outside);
  const cases = [
    ['a script in the download folder', path.join(outdir, '실행.sh'), (p) => fs.writeFileSync(p, '#!/bin/sh\n', { mode: 0o755 })],
    ['a launcher in the download folder', path.join(outdir, '바로 가기.desktop'), (p) => fs.writeFileSync(p, '[Desktop Entry]\nExec=true\n')],
    ['a link to the video', path.join(outdir, '링크.mp4'), (p) => fs.symlinkSync(video, p)],
    ['a link out of the folder', path.join(outdir, '밖으로.mp4'), (p) => fs.symlinkSync(outside, p)],
    ['a video outside every download folder', outside, () => {}],
  ];
  for (const [what, target, make] of cases) {
    make(target);
    const reply = await api_post(env.engine, '/api/open', { path: target });
    assert.deepEqual(reply, { ok: false, error: REFUSED_TEXT }, what);
  }
  // A folder is a folder wherever it is; links on the way are resolved first.
  const via_link = path.join(env.sandbox.root, '폴더 링크');
  fs.symlinkSync(others, via_link);
  assert.deepEqual(await api_post(env.engine, '/api/open', { path: via_link }), { ok: true });
  await until(() => opener.opened().length === 4, LONG, 'the linked folder opened');
  assert.equal(as_path(opener.opened()[3]), fs.realpathSync(others));

  // The window's own route answers for browser mode.
  assert.deepEqual(await api_post(env.engine, '/api/fit', { dw: 10 }), { ok: false, error: '창이 없습니다(브라우저 모드).' });

  // The help as a page of its own, without the token.
  const res = await fetch(new URL('/help', env.engine.base));
  assert.equal(res.status, 200);
  assert.match(res.headers.get('content-type'), /^text\/html/);
  assert.equal(await res.text(), fs.readFileSync(path.join(SOURCE_DIR, 'res', '설명서.html'), 'utf8'));
  assert.doesNotMatch(await page.locator('#status').textContent(), new RegExp(MISSING_FEATURE));
  assert.deepEqual(page.problems, []);
});

test('without a desktop each button says why, and the help opens in a tab of the browser', async (t) => {
  const env = await setup({ extra_env: NO_DESKTOP });
  t.after(() => env.teardown());
  const page = await open_screen(env.browser, env.engine.url, undefined, { desktop: 'engine' });
  const outdir = (await api_get(env.engine, '/api/config')).config.outdir;

  await page.locator('#open-folder').click();
  await page.locator('#status', { hasText: `데스크톱 화면이 없는 컴퓨터라 파일 관리자를 열 수 없습니다. 위치: ${outdir}` }).waitFor();

  assert.deepEqual(await api_post(env.engine, '/api/help', {}), {
    ok: false,
    error: '데스크톱 화면이 없는 컴퓨터라 설명서를 띄울 수 없습니다. 이 화면 주소 끝에 /help 를 붙여 열어 주세요.',
    page: '/help',
  });
  const [tab] = await Promise.all([page.context().waitForEvent('page'), page.locator('#open-help').click()]);
  await tab.waitForLoadState();
  assert.equal(new URL(tab.url()).pathname, '/help');
  await tab.locator('h1', { hasText: 'Vellomi 설명서' }).waitFor();
  await page.locator('#status', { hasText: '설명서를 새 탭에서 열었습니다.' }).waitFor();

  await page.locator('#pick-folder').click();
  await page.locator('#status', { hasText: PICK_TEXT }).waitFor();

  // A file of a download shown without a desktop: where it is, in words.
  const job = await download_one(env, page, '데스크톱 없는 영상');
  await row(page, '데스크톱 없는 영상').getByRole('button', { name: '위치 열기' }).click();
  await page.locator('#status', { hasText: `위치: ${job.files[0]}` }).waitFor();
  assert.deepEqual(page.problems, []);
});
