// The run command on a machine without a display: it starts the engine
// alone, passes its page address through as the first line, says in Korean
// how to open it (here and over an SSH tunnel), and a browser that opens the
// printed address gets the screen.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import test from 'node:test';

import { Sandbox, SOURCE_DIR, launch_browser, open_screen } from '../browser/harness.mjs';

const BUILD_DIR = process.env.VELLOMI_BUILD_DIR || path.join(SOURCE_DIR, 'build');

// The page address is the first line the run command prints; everything
// that talks to the engine takes it from here.
function page_address(first_line) {
  const address = first_line.trim();
  assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\//, `first line: ${address}`);
  return address;
}

// Starts scripts/run.sh on the existing build with env laid over the
// sandbox's; resolves with the address and the hint lines once they are out.
async function start_run(sandbox, env_changes) {
  const env = { ...sandbox.env(), VELLOMI_PREBUILT: BUILD_DIR };
  for (const [k, v] of Object.entries(env_changes)) {
    if (v === undefined) delete env[k];
    else env[k] = v;
  }
  const child = spawn('bash', [path.join(SOURCE_DIR, 'scripts', 'run.sh')], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const lines = [];
  const lines_in = readline.createInterface({ input: child.stdout });
  const ready = new Promise((resolve, reject) => {
    lines_in.on('line', (line) => {
      lines.push(line);
      if (line.includes('Ctrl+C')) resolve();
    });
    child.once('exit', (code) => reject(new Error(`run.sh ended (${code}): ${stderr}`)));
  });
  await ready;
  return {
    lines,
    stderr: () => stderr,
    address: page_address(lines[0]),
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await ended;
    },
  };
}

const NO_DISPLAY = '화면(디스플레이)을 열 수 없습니다.';

// [name, environment, whether the window program is tried first]
const CASES = [
  ['no display named', { DISPLAY: undefined, WAYLAND_DISPLAY: undefined }, false],
  ['a local display without its socket', { DISPLAY: ':9999', WAYLAND_DISPLAY: 'wayland-9999' }, false],
  // A network display that does not answer, as over SSH with a stale
  // DISPLAY: the window program says so and the run command falls back.
  ['a network display that does not open', { DISPLAY: 'localhost:99', WAYLAND_DISPLAY: undefined, BROWSER: '/bin/true' }, true],
];

for (const [name, env_changes, window_tried] of CASES) {
  test(`run.sh with ${name} serves the screen at the printed address`, async (t) => {
    const sandbox = new Sandbox();
    t.after(() => sandbox.remove());
    // The window program's own fallback opens the default browser: none here.
    const share = path.join(sandbox.root, 'share');
    fs.mkdirSync(share);
    const run = await start_run(sandbox, { XDG_DATA_DIRS: share, ...env_changes });
    t.after(() => run.stop());

    const port = new URL(run.address).port;
    const hints = run.lines.slice(1).join('\n');
    assert.match(hints, /웹브라우저에서 위 주소를 여세요/);
    assert.ok(hints.includes(`ssh -N -L ${port}:127.0.0.1:${port} `), hints);
    assert.match(hints, /끝내려면 Ctrl\+C 를 누르세요/);

    const browser = await launch_browser();
    t.after(() => browser.close());
    const page = await open_screen(browser, run.address);
    assert.match(await page.title(), /^Vellomi/);
    assert.notEqual(await page.locator('#app-version').textContent(), '');
    assert.deepEqual(page.problems, []);

    await run.stop();
    assert.equal(run.stderr().includes(NO_DISPLAY), window_tried, run.stderr());
  });
}
