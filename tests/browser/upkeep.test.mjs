// Engine and tool upkeep from the screen: the buttons an explanation names,
// the engine's update check, and the missing converter's "지금 준비하기".
// GitHub's releases and the tool archives are served by the local server.
// The engine's standalone build served here is a zip application around the
// installed yt-dlp's own module: it stands for the project's single-file
// build, so the job retried after the update runs a real engine.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';

import { english_words, layout_problems } from './layout_check.mjs';
import { api_get, local_services, open_screen, patch_job_list, setup, sha256_hex, shot_path, until } from './harness.mjs';

const LONG = 180000;
const LATEST = '/repos/yt-dlp/yt-dlp/releases/latest';

function standalone_engine() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellomi-zipapp-'));
  try {
    fs.mkdirSync(path.join(dir, 'app'));
    fs.writeFileSync(path.join(dir, 'app', '__main__.py'), 'import sys\nfrom yt_dlp import main\nsys.exit(main())\n');
    execFileSync('python3', ['-m', 'zipapp', path.join(dir, 'app'), '-p', '/usr/bin/python3', '-o', path.join(dir, 'yt-dlp')]);
    return fs.readFileSync(path.join(dir, 'yt-dlp'));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// A .tar.xz with copies of the installed ffmpeg and ffprobe in a folder.
function tool_archive() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellomi-tar-'));
  try {
    fs.mkdirSync(path.join(dir, 'ffmpeg-local', 'bin'), { recursive: true });
    for (const tool of ['ffmpeg', 'ffprobe']) {
      const found = execFileSync('sh', ['-c', `command -v ${tool}`]).toString().trim();
      fs.copyFileSync(found, path.join(dir, 'ffmpeg-local', 'bin', tool));
    }
    execFileSync('tar', ['-cJf', path.join(dir, 'tools.tar.xz'), '-C', dir, 'ffmpeg-local']);
    return fs.readFileSync(path.join(dir, 'tools.tar.xz'));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function release(server, tag, assets) {
  return {
    json: {
      tag_name: tag,
      assets: assets.map((name) => ({ name, browser_download_url: `${server.base}/dl/${name}` })),
    },
  };
}

// A failed job whose explanation, as the screen gets it, names `button`:
// yt-dlp fails for real (429), and the list's reply carries the explanation
// that the engine gives for the refusal no local server can make it see.
async function failed_job_naming(page, env, url_path, explanation) {
  env.media.routes.set(url_path, { status: 429 });
  await page.locator('#urls').fill(env.media.url(url_path));
  await page.keyboard.press('Enter');
  await page.locator('li.job[data-state="error"]').waitFor({ timeout: LONG });
  const [job] = (await api_get(env.engine, '/api/jobs')).jobs;
  await patch_job_list(page, (reply) => {
    for (const j of reply.jobs) if (j.id === job.id && j.state === 'error') j.error = explanation;
  });
  return job;
}

// A search path in the sandbox holding only the system's yt-dlp.
function only_engine_path(sandbox) {
  const only = path.join(sandbox.root, 'only-engine');
  fs.mkdirSync(only);
  fs.symlinkSync(execFileSync('sh', ['-c', 'command -v yt-dlp']).toString().trim(), path.join(only, 'yt-dlp'));
  return only;
}

test('"엔진 업데이트 후 재시도" updates the engine, shows its progress and its failure, and then runs the job again in its row', async (t) => {
  const engine_file = standalone_engine();
  let go;
  const held = new Promise((resolve) => { go = resolve; });
  const env = await setup({
    extra_env: (sandbox, server) => {
      server.routes.set(LATEST, release(server, '2099.01.01', ['yt-dlp_linux', 'SHA2-256SUMS']));
      server.routes.set('/dl/yt-dlp_linux', { bytes: engine_file, hold: held });
      server.routes.set('/dl/SHA2-256SUMS', { text: `${sha256_hex('another build')}  yt-dlp_linux\n` });
      return local_services(sandbox, server);
    },
  });
  t.after(() => { go(); return env.teardown(); });
  const page = await open_screen(env.browser, env.engine.url);
  const job = await failed_job_naming(page, env, '/v/막힌 영상.mp4',
    '유튜브가 전송을 거부했습니다(403). 유튜브 규격 변경이 원인인 경우가 대부분입니다.\n→ [엔진 업데이트 후 재시도]를 눌러 주세요.\n\nERROR: unable to download video data: HTTP Error 403: Forbidden');
  const row = page.locator(`li.job[data-id="${job.id}"]`);
  const button = row.getByRole('button', { name: '엔진 업데이트 후 재시도' });
  await button.waitFor();
  env.media.routes.set('/v/막힌 영상.mp4', { file: 'clip.mp4' });
  const retries = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/retry')) retries.push(r.postDataJSON()); });

  // First the published sum does not match: the task fails, says so, and
  // nothing is retried.
  go();
  const started = page.waitForRequest((r) => r.url().endsWith('/api/update-engine'));
  await button.click();
  await started;
  await page.locator('#status', { hasText: '내려받은 엔진이 릴리스에 공개된 SHA-256 값과 일치하지 않아 아무것도 설치하지 않았습니다.' })
    .waitFor({ timeout: LONG });
  assert.match(await page.locator('#tool-maint').textContent(), /SHA-256/);
  assert.deepEqual(retries, []);
  assert.equal(fs.existsSync(path.join(env.sandbox.data_dir, 'bin', 'yt-dlp')), false);

  // Then the right sum, and a download held until its progress is seen.
  let go_again;
  const held_again = new Promise((resolve) => { go_again = resolve; });
  t.after(() => go_again());
  env.media.routes.set('/dl/SHA2-256SUMS', { text: `${sha256_hex(engine_file)}  yt-dlp_linux\n` });
  env.media.routes.set('/dl/yt-dlp_linux', { bytes: engine_file, hold: held_again });
  const hits_before = env.media.hits.filter((h) => h === '/dl/yt-dlp_linux').length;
  await button.click();
  await until(() => env.media.hits.filter((h) => h === '/dl/yt-dlp_linux').length > hits_before, LONG, 'the engine download');
  // The steps before the download show their own percentages first.
  await page.waitForFunction(() => /내려받는 중.* \d+%$/.test(document.getElementById('tool-maint').textContent));
  assert.equal(await page.locator('#engine-update').isDisabled(), true);
  assert.equal(await button.isDisabled(), true);
  await page.screenshot({ path: shot_path('upkeep-engine-1000x880.png') });
  go_again();

  await until(() => retries.length === 1, LONG, 'the retry after the update');
  assert.deepEqual(retries, [{ id: job.id }]);
  await until(async () => {
    const jobs = (await api_get(env.engine, '/api/jobs')).jobs;
    return jobs.length === 1 && jobs[0].id === job.id && jobs[0].state === 'done';
  }, LONG, 'the job done in its row');
  await row.locator('.job-phase', { hasText: /^완료$/ }).waitFor({ timeout: LONG });
  assert.equal(await page.locator('li.job').count(), 1);
  assert.deepEqual(fs.readFileSync(path.join(env.sandbox.data_dir, 'bin', 'yt-dlp')), engine_file);
  assert.deepEqual(page.problems, []);
});

test('"도구 다시 준비 후 재시도" installs the tools from the archive source and runs the job again; a failed download says so', async (t) => {
  const archive = tool_archive();
  const env = await setup({
    extra_env: (sandbox, server) => local_services(sandbox, server, [{ url: `${server.base}/ff/tools.tar.xz`, sha256: sha256_hex(archive) }]),
  });
  t.after(() => env.teardown());
  const page = await open_screen(env.browser, env.engine.url);
  const job = await failed_job_naming(page, env, '/v/합치기 실패.mp4',
    '영상·음성을 합치는 중 오류가 났습니다.\n→ [도구 다시 준비 후 재시도]를 눌러 주세요(위쪽 상태가 «준비 필요»일 때 [지금 준비하기]와 같은 일입니다).\n\nERROR: Postprocessing: ffmpeg exited with code 1');
  const row = page.locator(`li.job[data-id="${job.id}"]`);
  const button = row.getByRole('button', { name: '도구 다시 준비 후 재시도' });
  await button.waitFor();
  // The explanation's other name is a button of its own that does the same.
  assert.equal(await row.getByRole('button', { name: '지금 준비하기' }).count(), 1);
  const retries = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/retry')) retries.push(r.postDataJSON()); });

  // The archive is not there yet.
  env.media.routes.set('/ff/tools.tar.xz', { status: 404 });
  await button.click();
  await page.locator('#status', { hasText: '내려받기 실패 — 인터넷 연결을 확인하세요.' }).waitFor({ timeout: LONG });
  assert.equal((await page.locator('#status').textContent()).includes('\n'), false);
  assert.deepEqual(retries, []);

  env.media.routes.set('/ff/tools.tar.xz', { bytes: archive });
  env.media.routes.set('/v/합치기 실패.mp4', { file: 'clip.mp4' });
  await button.click();
  await until(() => retries.length === 1, LONG, 'the retry after the installation');
  assert.deepEqual(retries, [{ id: job.id }]);
  await until(async () => {
    const jobs = (await api_get(env.engine, '/api/jobs')).jobs;
    return jobs.length === 1 && jobs[0].id === job.id && jobs[0].state === 'done';
  }, LONG, 'the job done in its row');
  for (const tool of ['ffmpeg', 'ffprobe']) assert.ok(fs.existsSync(path.join(env.sandbox.data_dir, 'bin', tool)), tool);
  assert.deepEqual(page.problems, []);
});

test('a missing converter offers "지금 준비하기" at the top, which installs it', async (t) => {
  const archive = tool_archive();
  const env = await setup({
    extra_env: (sandbox, server) => {
      // Only the engine is on the search path.
      const only = only_engine_path(sandbox);
      server.routes.set('/ff/tools.tar.xz', { bytes: archive });
      return { PATH: only, ...local_services(sandbox, server, [{ url: `${server.base}/ff/tools.tar.xz`, sha256: sha256_hex(archive) }]) };
    },
  });
  t.after(() => env.teardown());
  const page = await open_screen(env.browser, env.engine.url, { width: 820, height: 560 });
  await page.waitForFunction(() => /준비 필요/.test(document.getElementById('tool-ffmpeg').textContent));
  const prepare = page.locator('#ffmpeg-prepare');
  assert.equal(await prepare.isVisible(), true);
  assert.equal(await prepare.textContent(), '지금 준비하기');
  await page.screenshot({ path: shot_path('tools-prepare-820x560.png') });
  assert.deepEqual(await page.evaluate(layout_problems), []);
  assert.deepEqual(await page.evaluate(english_words), []);
  await prepare.click();
  await page.locator('#status', { hasText: 'ffmpeg 설치 완료' }).waitFor({ timeout: LONG });
  // The status is asked again at the task's end: the converter is there now.
  await page.locator('#tool-ffmpeg', { hasText: '변환 도구 있음' }).waitFor({ timeout: LONG });
  assert.equal((await api_get(env.engine, '/api/tools')).tools.ffmpeg, true);
  assert.equal(await prepare.isVisible(), false);
  assert.deepEqual(page.problems, []);
});

test('the update check shows the YouTube changes and their notes, its failure in Korean, and checks again', async (t) => {
  const version = execFileSync('yt-dlp', ['--version']).toString().trim();
  const env = await setup({
    extra_env: (sandbox, server) => {
      server.routes.set(LATEST, release(server, '2099.01.01', []));
      server.routes.set(`/repos/yt-dlp/yt-dlp/compare/${version}...2099.01.01`, {
        json: {
          total_commits: 3,
          commits: [
            { commit: { message: '[ie/youtube] Fix signature extraction\n\nLonger text' } },
            { commit: { message: '[ie/vimeo] Fix embeds' } },
            { commit: { message: '[jsinterp] Handle new player code' } },
          ],
          files: [{ filename: 'yt_dlp/extractor/vimeo.py' }],
        },
      });
      return local_services(sandbox, server);
    },
  });
  t.after(() => env.teardown());
  const page = await open_screen(env.browser, env.engine.url, { width: 820, height: 560 });
  const check = page.locator('#engine-check');
  await page.waitForFunction(() => document.getElementById('engine-check').textContent === '유튜브 변경 2건');
  await check.click();
  const dialog = page.getByRole('dialog', { name: '엔진 새 버전' });
  await dialog.waitFor();
  await dialog.locator('#engine-state', { hasText: '새 버전 2099.01.01에 유튜브 관련 변경이 2건 있습니다. 엔진 업데이트를 권합니다.' }).waitFor();
  assert.deepEqual(await dialog.locator('#engine-notes li').allTextContents(),
    ['[ie/youtube] Fix signature extraction', '[jsinterp] Handle new player code']);
  assert.equal(await dialog.locator('#engine-now').textContent(), `지금 엔진 ${version} · 최신 2099.01.01`);
  await page.screenshot({ path: shot_path('engine-check-820x560.png') });
  assert.deepEqual(await page.evaluate(layout_problems), []);
  assert.deepEqual(await page.evaluate(english_words), []);

  // GitHub refuses the next check.
  env.media.routes.set(LATEST, { status: 503 });
  const asked = page.waitForRequest((r) => r.url().endsWith('/api/check-update'));
  await dialog.getByRole('button', { name: '다시 확인' }).click();
  await asked;
  await dialog.locator('#engine-state', { hasText: '새 버전을 확인하지 못했습니다. 인터넷 연결을 확인한 뒤 [다시 확인]을 눌러 주세요.' })
    .waitFor({ timeout: LONG });
  // Said calmly: an offline machine is no fault of the program.
  assert.equal(await check.textContent(), '확인 못 함');
  assert.doesNotMatch(await check.getAttribute('class') ?? '', /\bbad\b/);
  assert.doesNotMatch(await dialog.locator('#engine-state').getAttribute('class') ?? '', /\bbad\b/);
  assert.deepEqual(await page.evaluate(english_words), []);

  // The update button beside it: the release has no build for this machine.
  env.media.routes.set(LATEST, release(env.media, '2099.01.01', ['yt-dlp.exe']));
  await dialog.getByRole('button', { name: '엔진 업데이트' }).click();
  await page.locator('#status', { hasText: '최신 릴리스에 이 컴퓨터용 엔진 파일(yt-dlp_linux)이 없어 아무것도 설치하지 않았습니다.' })
    .waitFor({ timeout: LONG });
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#engine-update').isVisible(), true);
  assert.deepEqual(page.problems, []);
});

test('"필요한 도구 준비하기" prepares what is missing in order and shows a step that failed', async (t) => {
  const archive = tool_archive();
  const env = await setup({
    extra_env: (sandbox, server) => {
      // Only the engine is on the search path: no converter, no runtime.
      const only = only_engine_path(sandbox);
      server.routes.set('/ff/tools.tar.xz', { bytes: archive });
      const services = local_services(sandbox, server, [{ url: `${server.base}/ff/tools.tar.xz`, sha256: sha256_hex(archive) }]);
      // The runtime's release folder named over plain HTTP: refused before any request.
      const file = services.VELLOMI_SERVICES;
      fs.writeFileSync(file, JSON.stringify({ ...JSON.parse(fs.readFileSync(file, 'utf8')), deno_release: `${server.base}/deno` }));
      return { PATH: only, ...services };
    },
  });
  t.after(() => env.teardown());
  const page = await open_screen(env.browser, env.engine.url, { width: 820, height: 560 });
  await page.waitForFunction(() => /준비 필요/.test(document.getElementById('tool-runtime').textContent));
  const prepare = page.locator('#tools-prepare');
  assert.equal(await prepare.isVisible(), true);
  assert.equal(await prepare.textContent(), '필요한 도구 준비하기');
  assert.equal(await page.locator('#runtime-prepare').isVisible(), true);
  await page.screenshot({ path: shot_path('tools-prepare-all-820x560.png') });
  assert.deepEqual(await page.evaluate(layout_problems), []);
  assert.deepEqual(await page.evaluate(english_words), []);
  await prepare.click();
  // The converter came first and is in place; the runtime's step failed and says so.
  await page.locator('#tool-ffmpeg', { hasText: '변환 도구 있음' }).waitFor({ timeout: LONG });
  await until(async () => {
    const maint = (await api_get(env.engine, '/api/tools')).maint;
    return !maint.busy && maint.error !== '';
  }, LONG, 'the preparation ended with the runtime step failed');
  const maint = (await api_get(env.engine, '/api/tools')).maint;
  assert.equal(maint.what, 'js_runtime');
  assert.ok(fs.existsSync(path.join(env.sandbox.data_dir, 'bin', 'ffmpeg')));
  assert.equal(fs.existsSync(path.join(env.sandbox.data_dir, 'bin', 'deno')), false);
  assert.equal(await page.locator('#tool-runtime').textContent(), '자바스크립트 실행기 «준비 필요»');
  assert.equal(await prepare.isVisible(), true);
  assert.equal(env.media.hits.filter((p) => p.startsWith('/deno')).length, 0);
  assert.deepEqual(page.problems, []);
});
