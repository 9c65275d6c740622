// Settings on the screen, saved through the engine and read back after a reload.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { api_get, open_screen, setup, until } from './harness.mjs';

async function stored(env) {
  return (await api_get(env.engine, '/api/config')).config;
}

test('every choice on the screen and in the settings window survives a reload', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  const page = await open_screen(env.browser, env.engine.url);
  const folder = path.join(env.sandbox.home, '받은 영상');

  await page.getByText('영상 + 자막', { exact: true }).click();
  await page.getByLabel('화질').selectOption('720');
  await page.getByLabel('영상에 자막 넣기').check();
  await page.getByLabel('댓글도 받기').check();
  await page.getByLabel('순서').selectOption('new');
  await page.getByLabel('최대', { exact: true }).fill('50');
  await page.getByLabel('저장 폴더').fill(folder);
  await page.getByLabel('저장 폴더').press('Tab');

  await page.getByRole('button', { name: '설정', exact: true }).click();
  await page.getByLabel('동시에 받을 개수').fill('3');
  await page.getByLabel('시작할 때 프로그램 새 버전을 자동으로 설치').uncheck();
  await page.getByLabel('다 받으면 파일 위치 열기').check();
  // Both comment file choices start off.
  assert.equal(await page.getByLabel('댓글을 쉼표로 나눈 표 파일로도 저장').isChecked(), false);
  assert.equal(await page.getByLabel('댓글을 웹 페이지 파일로도 저장').isChecked(), false);
  await page.getByLabel('댓글을 쉼표로 나눈 표 파일로도 저장').check();
  await page.getByLabel('댓글을 웹 페이지 파일로도 저장').check();
  await page.getByRole('button', { name: '저장', exact: true }).click();
  await page.locator('#status', { hasText: '설정을 저장했습니다.' }).waitFor();

  const want = {
    outdir: folder, mode: 'video_subs', want_comments: true, quality: '720', openafter: true,
    embed_subs: true, concurrency: 3, auto_update: false, comment_order: 'new', comment_max: 50,
    comment_csv: true, comment_html: true,
  };
  await until(async () => {
    const c = await stored(env);
    return Object.entries(want).every(([k, v]) => c[k] === v);
  }, 30000, 'the saved settings');

  await page.reload();
  await page.waitForFunction((dir) => document.getElementById('outdir').value === dir, folder);
  assert.equal(await page.locator('input[name="mode"]:checked').getAttribute('value'), 'video_subs');
  assert.equal(await page.getByLabel('화질').inputValue(), '720');
  assert.equal(await page.getByLabel('영상에 자막 넣기').isChecked(), true);
  assert.equal(await page.getByLabel('댓글도 받기').isChecked(), true);
  assert.equal(await page.getByLabel('순서').inputValue(), 'new');
  assert.equal(await page.getByLabel('최대', { exact: true }).inputValue(), '50');
  await page.getByRole('button', { name: '설정', exact: true }).click();
  assert.equal(await page.getByLabel('동시에 받을 개수').inputValue(), '3');
  assert.equal(await page.getByLabel('시작할 때 프로그램 새 버전을 자동으로 설치').isChecked(), false);
  assert.equal(await page.getByLabel('다 받으면 파일 위치 열기').isChecked(), true);
  assert.equal(await page.getByLabel('댓글을 쉼표로 나눈 표 파일로도 저장').isChecked(), true);
  assert.equal(await page.getByLabel('댓글을 웹 페이지 파일로도 저장').isChecked(), true);
  assert.deepEqual(page.problems, []);
});

test('the comment file choices are turned off again from the settings window', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  const page = await open_screen(env.browser, env.engine.url);
  await page.getByRole('button', { name: '설정', exact: true }).click();
  await page.getByLabel('댓글을 웹 페이지 파일로도 저장').check();
  await page.getByRole('button', { name: '저장', exact: true }).click();
  await until(async () => (await stored(env)).comment_html === true, 30000, 'the page choice on');
  assert.equal((await stored(env)).comment_csv, false);
  await page.reload();
  await page.waitForFunction(() => document.getElementById('app-version').textContent !== '');
  await page.getByRole('button', { name: '설정', exact: true }).click();
  await page.getByLabel('댓글을 웹 페이지 파일로도 저장').uncheck();
  await page.getByRole('button', { name: '저장', exact: true }).click();
  await until(async () => (await stored(env)).comment_html === false, 30000, 'the page choice off');
  assert.deepEqual(page.problems, []);
});

test('each mode is stored as the engine knows it and comes back after a reload', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  const page = await open_screen(env.browser, env.engine.url);
  const cases = [
    ['자막만', 'subs', 'subs', false],
    ['댓글만', 'comments', 'none', true],
    // Coming back from "댓글만", comments stay wanted, and the box says so.
    ['영상', 'video', 'video', true],
    ['영상 + 자막', 'video_subs', 'video_subs', true],
  ];
  for (const [label, screen_value, mode, comments] of cases) {
    await page.getByText(label, { exact: true }).click();
    await until(async () => {
      const c = await stored(env);
      return c.mode === mode && c.want_comments === comments;
    }, 30000, `mode ${mode}`);
    await page.reload();
    await page.waitForFunction((v) => document.querySelector('input[name="mode"]:checked')?.value === v, screen_value);
    // What does not apply to the mode is not offered.
    const video = mode === 'video' || mode === 'video_subs';
    assert.equal(await page.getByLabel('화질').isVisible(), video, label);
    assert.equal(await page.getByLabel('영상에 자막 넣기').isVisible(), mode === 'video_subs', label);
    assert.equal(await page.getByLabel('순서').isVisible(), comments, label);
    if (mode !== 'none') assert.equal(await page.getByLabel('댓글도 받기').isChecked(), comments, label);
  }
});

test('the API key field never holds the stored key', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  const page = await open_screen(env.browser, env.engine.url);
  const KEY = 'AIzaSyTestKey-0123456789abcdefXYZ';
  const bodies = [];
  page.on('response', async (r) => {
    if (new URL(r.url()).pathname.startsWith('/api/')) bodies.push(await r.text().catch(() => ''));
  });

  await page.getByRole('button', { name: '설정', exact: true }).click();
  await page.getByLabel('유튜브 데이터 키').fill(KEY);
  await page.getByRole('button', { name: '저장', exact: true }).click();
  await until(async () => (await stored(env)).has_api_key === true, 30000, 'the stored key');
  // The configuration file does not hold the key as written.
  assert.equal(fs.readFileSync(env.sandbox.config_path, 'utf8').includes(KEY), false);

  for (let round = 0; round < 2; round++) {
    await page.reload();
    await page.waitForFunction(() => document.getElementById('app-version').textContent !== '');
    await page.getByRole('button', { name: '설정', exact: true }).click();
    const field = page.getByLabel('유튜브 데이터 키');
    assert.equal(await field.inputValue(), '');
    assert.equal(await field.getAttribute('type'), 'password');
    assert.match(await field.getAttribute('placeholder'), /저장된 키가 있습니다/);
    assert.equal(await page.getByRole('button', { name: '저장된 키 지우기' }).isVisible(), true);
    assert.equal((await page.content()).includes(KEY), false);
    // Saving with the field left empty keeps the stored key.
    await page.getByRole('button', { name: '저장', exact: true }).click();
    await page.locator('#status', { hasText: '설정을 저장했습니다.' }).waitFor();
    assert.equal((await stored(env)).has_api_key, true);
  }
  assert.equal(bodies.some((b) => b.includes(KEY)), false);

  await page.getByRole('button', { name: '설정', exact: true }).click();
  await page.getByRole('button', { name: '저장된 키 지우기' }).click();
  await until(async () => (await stored(env)).has_api_key === false, 30000, 'the cleared key');
  // The page learns of the clearing from its own reply, which may come a moment later.
  await until(async () => /붙여 넣으세요/.test(await page.getByLabel('유튜브 데이터 키').getAttribute('placeholder')),
    30000, 'the empty key field');
  assert.equal(await page.getByRole('button', { name: '저장된 키 지우기' }).isVisible(), false);
});

test('"폴더 선택" takes the chosen folder and saves it; "열기" opens the folder shown', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  const page = await open_screen(env.browser, env.engine.url);
  const start = await page.getByLabel('저장 폴더').inputValue();
  assert.equal(start, path.join(env.sandbox.home, 'Downloads', 'Vellomi'));
  const chosen = path.join(env.sandbox.home, '새 폴더');

  page.pick_answer = chosen;
  await page.getByRole('button', { name: '폴더 선택' }).click();
  await page.waitForFunction((dir) => document.getElementById('outdir').value === dir, chosen);
  assert.deepEqual(page.desktop[0], { route: '/api/pick', body: { initial: start } });
  await until(async () => (await stored(env)).outdir === chosen, 30000, 'the chosen folder');

  // A cancelled dialog answers "" and changes nothing.
  page.pick_answer = '';
  await page.getByRole('button', { name: '폴더 선택' }).click();
  await until(() => page.desktop.length === 2, 30000, 'the second pick');
  await page.getByRole('button', { name: '열기', exact: true }).click();
  await until(() => page.desktop.length === 3, 30000, 'the open request');
  assert.deepEqual(page.desktop[2], { route: '/api/open', body: { path: chosen } });
  assert.equal(await page.getByLabel('저장 폴더').inputValue(), chosen);
});

test('"파일 선택" beside "쿠키 파일" fills the box with the chosen file, which "저장" keeps', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  const page = await open_screen(env.browser, env.engine.url);
  const jar = path.join(env.sandbox.root, '내 쿠키', 'cookies.txt');
  fs.mkdirSync(path.dirname(jar));
  fs.writeFileSync(jar, '# Netscape HTTP Cookie File\n\n127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tname\tvalue\n');

  await page.locator('#open-settings').click();
  const settings = page.getByRole('dialog', { name: '설정' });
  const box = settings.getByLabel('쿠키 파일');
  page.pick_file_answer = jar;
  await settings.getByRole('button', { name: '파일 선택' }).click();
  await page.waitForFunction((p) => document.getElementById('cookies_file').value === p, jar);
  assert.deepEqual(page.desktop.at(-1), { route: '/api/pick-file', body: { initial: '' } });

  // A cancelled dialog answers "" and leaves the box as it was; the next
  // dialog starts at the file in the box.
  page.pick_file_answer = '';
  await settings.getByRole('button', { name: '파일 선택' }).click();
  await until(() => page.desktop.length === 2, 30000, 'the second pick');
  assert.deepEqual(page.desktop[1], { route: '/api/pick-file', body: { initial: jar } });
  await until(async () => !(await settings.getByRole('button', { name: '파일 선택' }).isDisabled()), 30000,
    'the button back');
  assert.equal(await box.inputValue(), jar);

  await settings.getByRole('button', { name: '저장' }).click();
  await until(async () => (await stored(env)).cookies_file === jar, 30000, 'the chosen file kept');
  assert.deepEqual(page.problems, []);
});

test('"영상에 자막 넣기" is offered with "영상 + 자막" only, the mode that fetches a subtitle', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  const page = await open_screen(env.browser, env.engine.url);
  const box = page.getByLabel('영상에 자막 넣기');
  for (const [label, shown] of [['영상 + 자막', true], ['영상', false], ['자막만', false], ['댓글만', false], ['영상 + 자막', true]]) {
    await page.getByText(label, { exact: true }).click();
    assert.equal(await box.isVisible(), shown, label);
  }
  // The choice stays saved while another mode hides it.
  await box.check();
  await page.getByText('영상', { exact: true }).click();
  await until(async () => {
    const c = await stored(env);
    return c.mode === 'video' && c.embed_subs === true;
  }, 30000, 'the mode saved with the choice kept');
  await page.getByText('영상 + 자막', { exact: true }).click();
  assert.equal(await box.isChecked(), true);
  assert.deepEqual(page.problems, []);
});

test('"최대 속도" is none by default, saved in bytes per second and shown again', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  const page = await open_screen(env.browser, env.engine.url);
  assert.equal((await stored(env)).rate_limit, 0);
  await page.getByRole('button', { name: '설정', exact: true }).click();
  const speed = page.getByLabel('최대 속도');
  assert.equal(await speed.inputValue(), '0');
  assert.equal((await speed.locator('option:checked').textContent()).trim(), '제한 없음');
  await speed.selectOption({ label: '2 MB/s' });
  await page.getByRole('button', { name: '저장', exact: true }).click();
  await page.locator('#status', { hasText: '설정을 저장했습니다.' }).waitFor();
  await until(async () => (await stored(env)).rate_limit === 2 * 1024 * 1024, 30000, 'the saved limit');

  await page.reload();
  await page.getByRole('button', { name: '설정', exact: true }).click();
  assert.equal(await page.getByLabel('최대 속도').inputValue(), String(2 * 1024 * 1024));
  // Back to none.
  await page.getByLabel('최대 속도').selectOption({ label: '제한 없음' });
  await page.getByRole('button', { name: '저장', exact: true }).click();
  await until(async () => (await stored(env)).rate_limit === 0, 30000, 'no limit');
  assert.deepEqual(page.problems, []);
});
