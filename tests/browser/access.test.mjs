// The page and its access token: reached through the printed address it
// works and keeps working after a reload; without the token the engine
// refuses it, and the screen says so in Korean.
import assert from 'node:assert/strict';
import test from 'node:test';

import { open_screen, setup } from './harness.mjs';

const REFUSAL = '이 프로그램을 실행한 사용자만 사용할 수 있습니다.';

test('the printed address opens a working screen that survives reloads', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  const page = await open_screen(env.browser, env.engine.url);
  const folder = await page.evaluate(() => document.getElementById('outdir').value);
  assert.ok(folder.endsWith('Vellomi'), folder);
  // The token leaves the address bar once read, and stays with the tab.
  assert.equal(await page.evaluate(() => location.hash), '');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('vellomi-token')), env.engine.token);
  for (let i = 0; i < 2; ++i) {
    await page.reload();
    await page.waitForFunction(() => document.getElementById('outdir').value !== '');
    const reply = await page.evaluate(async () => {
      const r = await fetch('/api/jobs', { headers: { 'X-Vellomi-Token': sessionStorage.getItem('vellomi-token') } });
      return r.status;
    });
    assert.equal(reply, 200);
  }
  assert.deepEqual(page.problems, []);
});

test('a page without the token is refused and says why', async (t) => {
  const env = await setup();
  t.after(() => env.teardown());
  const context = await env.browser.newContext({ locale: 'ko-KR' });
  const page = await context.newPage();
  await page.goto(env.engine.base);
  await page.getByText(REFUSAL).first().waitFor();
  assert.equal(await page.evaluate(() => document.getElementById('outdir').value), '');
  // A stale token (another start's) is refused the same way.
  const stale = await page.evaluate(async () => {
    const r = await fetch('/api/config', { headers: { 'X-Vellomi-Token': '0'.repeat(64) } });
    return [r.status, (await r.json()).error];
  });
  assert.deepEqual(stale, [403, REFUSAL]);
  await context.close();
});
