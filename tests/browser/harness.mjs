// Shared fixtures of the browser tests: a sandboxed vellomi-serve, a local
// media server on 127.0.0.1 with media made by the real ffmpeg, and headless
// Chromium that can reach nothing but the loopback address.
import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const SOURCE_DIR = path.resolve(HERE, '..', '..');
export const BIN_DIR = process.env.VELLOMI_BIN_DIR || path.join(SOURCE_DIR, 'build', 'bin');
export const SHOT_DIR = process.env.VELLOMI_SHOT_DIR || path.join(HERE, 'out');

const CHROMIUM = process.env.VELLOMI_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
  // Without this Chromium still looks up outside hosts.
  '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1',
];

async function playwright() {
  try {
    return await import('playwright-core');
  } catch {
    throw new Error('playwright-core is missing: run "npm ci" in tests/browser');
  }
}

// A temporary home: LOCALAPPDATA, HOME, TMPDIR and the runtime folder.
export class Sandbox {
  constructor() {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'vellomi-browser-'));
    for (const d of ['localappdata', 'home', 'tmp', 'run']) fs.mkdirSync(path.join(this.root, d), { mode: 0o700 });
  }

  get home() { return path.join(this.root, 'home'); }
  get data_dir() { return path.join(this.root, 'localappdata', 'Vellomi'); }
  get config_path() { return path.join(this.data_dir, 'config.json'); }

  env() {
    const env = { ...process.env };
    env.LOCALAPPDATA = path.join(this.root, 'localappdata');
    env.HOME = this.home;
    env.TMPDIR = path.join(this.root, 'tmp');
    env.XDG_RUNTIME_DIR = path.join(this.root, 'run');
    // No credential store: the API key is sealed under the sandbox's key file.
    delete env.DBUS_SESSION_BUS_ADDRESS;
    delete env.VELLOMI_NO_AUTOUPDATE;
    // Outside services at a closed local port: nothing may reach past this machine.
    const services = path.join(this.root, 'services.json');
    fs.writeFileSync(services, JSON.stringify({
      data_api_base: 'http://127.0.0.1:9/youtube/v3',
      github_api_base: 'http://127.0.0.1:9',
      update_base: 'http://127.0.0.1:9',
      ffmpeg_zips: [{ url: 'http://127.0.0.1:9/ffmpeg.zip', sha256: '' }],
    }));
    env.VELLOMI_SERVICES = services;
    // A port the system picks: never the product's own, never another run's.
    env.VELLOMI_PORT = '0';
    return env;
  }

  remove() {
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

// Starts vellomi-serve in the sandbox; resolves once it printed its address.
export async function start_engine(sandbox, extra_env = {}) {
  const exe = path.join(BIN_DIR, 'vellomi-serve');
  if (!fs.existsSync(exe)) throw new Error(`${exe} is not built`);
  const env = { ...sandbox.env(), ...extra_env };
  const child = spawn(exe, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const url = await new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(`vellomi-serve printed no address: ${stderr}`)), 60000);
    lines.once('line', (line) => { clearTimeout(timer); resolve(line.trim()); });
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error(`vellomi-serve ended (${code}): ${stderr}`)); });
  });
  // The page address: the server's base and this start's token in the fragment.
  const printed = /^(http:\/\/127\.0\.0\.1:\d+\/)#t=([0-9a-f]{64})$/.exec(url);
  if (!printed) throw new Error(`unexpected first line: ${url}`);
  return {
    url,
    base: printed[1],
    token: printed[2],
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 15000);
      await ended;
      clearTimeout(timer);
    },
  };
}

// Media made once per test process with the real ffmpeg.
let media_dir = null;
export function media() {
  if (media_dir) return media_dir;
  media_dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellomi-media-'));
  const made = media_dir;
  process.once('exit', () => fs.rmSync(made, { recursive: true, force: true }));
  execFileSync('ffmpeg', [
    '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25',
    '-f', 'lavfi', '-i', 'sine',
    '-t', '2', '-c:v', 'libx264', '-c:a', 'aac', '-pix_fmt', 'yuv420p', '-shortest',
    path.join(media_dir, 'clip.mp4'),
  ]);
  return media_dir;
}

// A local HTTP server whose answers the test sets per path:
// routes.set('/a.mp4', { status: 429 }) or { file: 'clip.mp4' } (with
// stall_after: n to hang after n bytes) or { html: '...' } or
// { text: '...', type: 'text/vtt' } or { json: {...} } or { bytes: Buffer }.
// A route with hold: promise answers once the promise is settled.
export async function start_media_server() {
  const dir = media();
  const routes = new Map();
  const hits = [];
  const requests = [];  // { path, headers } of every request, in order
  const server = http.createServer(async (req, res) => {
    const p = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    hits.push(p);
    requests.push({ path: p, headers: req.headers });
    const route = routes.get(p);
    if (route && route.hold) await route.hold.catch(() => {});
    if (route && (route.json !== undefined || route.bytes !== undefined)) {
      const body = route.bytes ?? Buffer.from(JSON.stringify(route.json));
      const type = route.bytes ? 'application/octet-stream' : 'application/json; charset=utf-8';
      res.writeHead(route.status || 200, { 'Content-Type': type, 'Content-Length': body.length });
      res.end(req.method === 'HEAD' ? undefined : body);
      return;
    }
    if (!route) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not here');
      return;
    }
    if (route.status) {
      res.writeHead(route.status, { 'Content-Type': 'text/plain' });
      res.end('refused');
      return;
    }
    if (route.html !== undefined || route.text !== undefined) {
      const body = Buffer.from(route.html ?? route.text);
      const type = route.html !== undefined ? 'text/html; charset=utf-8' : route.type || 'text/plain; charset=utf-8';
      res.writeHead(200, { 'Content-Type': type, 'Content-Length': body.length });
      res.end(req.method === 'HEAD' ? undefined : body);
      return;
    }
    const data = fs.readFileSync(path.join(dir, route.file));
    const type = route.type || 'video/mp4';
    if (route.stall_after) {
      // Sends the start of the file and then nothing: a download that stays
      // running until the test ends.
      res.writeHead(200, { 'Content-Type': type, 'Content-Length': data.length });
      res.write(data.subarray(0, route.stall_after));
      return;
    }
    const range = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range || '');
    if (range) {
      const start = Number(range[1]);
      const end = range[2] ? Math.min(Number(range[2]), data.length - 1) : data.length - 1;
      if (start >= data.length) {
        res.writeHead(416, { 'Content-Range': `bytes */${data.length}` });
        res.end();
        return;
      }
      res.writeHead(206, {
        'Content-Type': type, 'Accept-Ranges': 'bytes',
        'Content-Range': `bytes ${start}-${end}/${data.length}`, 'Content-Length': end - start + 1,
      });
      res.end(req.method === 'HEAD' ? undefined : data.subarray(start, end + 1));
      return;
    }
    res.writeHead(200, { 'Content-Type': type, 'Accept-Ranges': 'bytes', 'Content-Length': data.length });
    res.end(req.method === 'HEAD' ? undefined : data);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    routes,
    hits,
    requests,
    url: (p) => `${base}${p.split('/').map(encodeURIComponent).join('/')}`,
    close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(resolve); }),
  };
}

export async function launch_browser() {
  const { chromium } = await playwright();
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

// A page on the engine's address, with every page failure collected so a
// test can insist there were none.
// With { desktop: 'engine' } the desktop routes reach the engine itself.
export async function open_screen(browser, url, viewport = { width: 1000, height: 880 }, { desktop = 'page' } = {}) {
  const context = await browser.newContext({ viewport, locale: 'ko-KR' });
  const page = await context.newPage();
  // These routes open the desktop's own windows (file manager, folder and
  // file dialogs, the default browser); the page's requests are recorded and
  // answered here instead, as the engine answers them.
  page.desktop = [];
  page.pick_answer = '';
  page.pick_file_answer = '';
  for (const route of desktop === 'page' ? ['/api/open', '/api/pick', '/api/pick-file', '/api/help'] : []) {
    await page.route(`**${route}`, async (r) => {
      const body = r.request().postDataJSON() ?? {};
      page.desktop.push({ route, body });
      const reply = route === '/api/pick' ? { ok: true, path: page.pick_answer }
        : route === '/api/pick-file' ? { ok: true, path: page.pick_file_answer } : { ok: true };
      await r.fulfill({ status: 200, contentType: 'application/json; charset=utf-8', body: JSON.stringify(reply) });
    });
  }
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push(`pageerror: ${e.message}`));
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById('app-version').textContent !== '');
  return page;
}

// Everything a test needs, torn down in reverse order. extra_env is laid
// over the engine's sandboxed environment.
export async function setup({ extra_env = {} } = {}) {
  const sandbox = new Sandbox();
  const media_server = await start_media_server();
  let engine = null;
  let browser = null;
  try {
    engine = await start_engine(sandbox, typeof extra_env === 'function' ? extra_env(sandbox, media_server) : extra_env);
    browser = await launch_browser();
  } catch (e) {
    await engine?.stop();
    await media_server.close();
    sandbox.remove();
    throw e;
  }
  return {
    sandbox, media: media_server, engine, browser,
    async teardown() {
      await browser.close();
      await engine.stop();
      await media_server.close();
      sandbox.remove();
    },
  };
}

export async function api_get(engine, route) {
  const res = await fetch(new URL(route, engine.base), { headers: { 'X-Vellomi-Token': engine.token } });
  return res.json();
}

export async function api_post(engine, route, body) {
  const res = await fetch(new URL(route, engine.base), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Vellomi-Token': engine.token },
    body: JSON.stringify(body),
  });
  return res.json();
}

// Waits until cond() holds, checking often; fails after `ms`.
export async function until(cond, ms = 30000, what = 'condition') {
  const end = Date.now() + ms;
  for (;;) {
    if (await cond()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export function row(page, title) {
  return page.locator('li.job').filter({ has: page.locator('.job-title', { hasText: title }) });
}

// A services file whose outside services are the local server's: GitHub's
// API at its root, the tool archives as given; the rest stays closed.
export function local_services(sandbox, server, ffmpeg_zips = []) {
  const file = path.join(sandbox.root, 'local-services.json');
  fs.writeFileSync(file, JSON.stringify({
    data_api_base: 'http://127.0.0.1:9/youtube/v3',
    github_api_base: server.base,
    update_base: 'http://127.0.0.1:9',
    ffmpeg_zips,
  }));
  return { VELLOMI_SERVICES: file };
}

export function sha256_hex(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

export function shot_path(name) {
  fs.mkdirSync(SHOT_DIR, { recursive: true });
  return path.join(SHOT_DIR, name);
}

// Feeds the screen the engine's whole job list, changed by `patch(reply)`:
// for texts no local server can make yt-dlp produce. The full list each
// time, since the engine's answers to `since` hold only the jobs it changed.
export async function patch_job_list(page, patch) {
  await page.route('**/api/jobs*', async (r) => {
    const full = new URL(r.request().url());
    full.search = '';
    const reply = await (await r.fetch({ url: full.toString() })).json();
    patch(reply);
    await r.fulfill({ status: 200, contentType: 'application/json; charset=utf-8', body: JSON.stringify(reply) });
  });
}
