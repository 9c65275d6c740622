// The screen's pure helpers, run in node without a browser.
import assert from 'node:assert/strict';
import test from 'node:test';

import {
  base_name, bracket_names, display_title, first_paragraph, format_eta, format_percent, format_position,
  format_progress_size, format_speed, is_sub_text, screen_error, url_lines,
} from '../../web/js/text.js';
import { from_config, rate_text, to_patch } from '../../web/js/settings.js';
import { action_names, register_action } from '../../web/js/actions.js';

test('only the head of a notice is shown', () => {
  const cases = [
    ['유튜브가 로그인 확인을 요구합니다.\n→ 아래 [로그인 상태로 다시 시도]를 눌러 주세요.\n\nERROR: Sign in to confirm',
      '유튜브가 로그인 확인을 요구합니다.\n→ 아래 [로그인 상태로 다시 시도]를 눌러 주세요.'],
    ['머리\r\n\r\n꼬리', '머리'],
    ['\n\n앞이 빈 알림\n\n꼬리', '앞이 빈 알림'],
    ['머리 \n \n꼬리', '머리'],
    ['빈 줄 없는 글', '빈 줄 없는 글'],
    ['', ''],
    [null, ''],
  ];
  for (const [text, head] of cases) assert.equal(first_paragraph(text), head, JSON.stringify(text));
});

test('bracketed button names are found once each, in order', () => {
  const text = '10~30분 뒤 [다시 시도]를 눌러 주세요. 계속되면 [로그인 상태로 다시 시도]로, 아니면 다시 [다시 시도].';
  assert.deepEqual(bracket_names(text), ['다시 시도', '로그인 상태로 다시 시도']);
  assert.deepEqual(bracket_names('괄호 없음'), []);
  assert.deepEqual(bracket_names('[\n]'), []);
});

test('only registered names become buttons, and a failed job can always be retried', () => {
  register_action('다시 시도', () => {});
  register_action('로그인 상태로 다시 시도', () => {});
  const cases = [
    [['로그인 상태로 다시 시도'], 'error', ['다시 시도', '로그인 상태로 다시 시도']],
    [['다시 시도', '로그인 상태로 다시 시도'], 'error', ['다시 시도', '로그인 상태로 다시 시도']],
    [['아직 없는 단추'], 'error', ['다시 시도']],
    [[], 'canceled', ['다시 시도']],
    [[], 'done', []],
    [['다시 시도'], 'done', ['다시 시도']],
  ];
  for (const [names, state, want] of cases) assert.deepEqual(action_names(names, state), want, `${names} ${state}`);
});

test('numbers on the job line', () => {
  const MB = 1048576;
  const cases = [
    [format_speed(2.5 * MB), '2.5 MB/s'],
    [format_speed(0), ''],
    [format_speed(null), ''],
    [format_progress_size(5.5 * MB, 22 * MB), '5.5 / 22.0 MB'],
    [format_progress_size(3 * MB, 0), '3.0 MB'],
    [format_progress_size(8000, 31973), '0.01 / 0.03 MB'],
    [format_progress_size(0, 0), ''],
    [format_eta(null), ''],
    [format_eta(0), '0초 남음'],
    [format_eta(83), '1분 23초 남음'],
    [format_eta(3725), '1시간 2분 남음'],
    [format_percent(32.46), '32.5%'],
    [format_percent(140), '100.0%'],
    [format_percent('x'), '0.0%'],
    [format_position(3, 12), '재생목록 3 / 12'],
    [format_position(1, 1), ''],
    [format_position(0, 0), ''],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('the subtitle copy text is a .txt that is not the comment text', () => {
  const cases = [
    ['/a/강의.txt', true],
    ['C:\\받은 것\\강의.TXT', true],
    ['/a/강의 - 댓글.txt', false],
    ['/a/강의.srt', false],
    ['/a/강의 - 댓글.xlsx', false],
  ];
  for (const [p, want] of cases) assert.equal(is_sub_text(p), want, p);
  assert.equal(base_name('C:\\받은 것\\영상.mp4'), '영상.mp4');
  assert.equal(base_name('/홈/영상.mp4'), '영상.mp4');
});

test('an untitled job shows its address decoded; a titled one its title', () => {
  const url = 'http://127.0.0.1:8/v/%EC%98%81%EC%83%81%20%ED%95%98%EB%82%98.mp4';
  assert.equal(display_title({ url, title: url }), 'http://127.0.0.1:8/v/영상 하나.mp4');
  assert.equal(display_title({ url, title: '산책' }), '산책');
  assert.equal(display_title({ url: 'http://a/%E0%A4%A', title: 'http://a/%E0%A4%A' }), 'http://a/%E0%A4%A');
});

test('addresses: one a line, blanks and repeats dropped', () => {
  assert.deepEqual(url_lines(' https://a \r\n\n https://b\nhttps://a\n  '), ['https://a', 'https://b']);
  assert.deepEqual(url_lines('   \n'), []);
});

test('engine replies in English get Korean words', () => {
  assert.equal(screen_error('not found'), '이 기능은 아직 준비되지 않았습니다.');
  assert.equal(screen_error('주소가 비어 있습니다.'), '주소가 비어 있습니다.');
  assert.equal(screen_error('머리\n\n꼬리'), '머리');
  assert.notEqual(screen_error(''), '');
});

test('"댓글만" is mode none with comments wanted, both ways', () => {
  const loaded = from_config({ mode: 'none', want_comments: true, quality: 720, comment_max: '30', concurrency: 'x' });
  assert.equal(loaded.screen_mode, 'comments');
  assert.equal(loaded.quality, '720');
  assert.equal(loaded.comment_max, 30);
  assert.equal(loaded.concurrency, 2);
  const patch = to_patch({ ...loaded, want_comments: false });
  assert.equal(patch.mode, 'none');
  assert.equal(patch.want_comments, true);
  assert.equal(to_patch({ ...loaded, screen_mode: 'video', want_comments: false }).want_comments, false);
});

test('a settings patch never carries the API key, whatever was loaded', () => {
  const patch = to_patch(from_config({ yt_api_key: 'SECRET', has_api_key: true, mode: 'subs' }));
  assert.equal('yt_api_key' in patch, false);
  assert.equal('has_api_key' in patch, false);
  assert.equal(patch.mode, 'subs');
  assert.deepEqual(Object.keys(patch).sort(), ['audio_format', 'audio_quality', 'auto_update', 'comment_csv',
    'comment_html', 'comment_max', 'comment_order', 'concurrency', 'cookies_file', 'embed_meta', 'embed_subs',
    'login_browser', 'mode', 'openafter', 'outdir', 'quality', 'rate_limit', 'resume_interrupted',
    'want_comments']);
});

test('unknown stored values fall back to what the screen can show', () => {
  const m = from_config({
    mode: 'sound', quality: 'fast', comment_order: 'old', outdir: 5, audio_format: 'wav', audio_quality: '999k',
    embed_meta: 'yes',
  });
  assert.equal(m.screen_mode, 'video');
  assert.equal(m.quality, 'best');
  assert.equal(m.comment_order, 'top');
  assert.equal(m.outdir, '');
  assert.equal(m.audio_format, 'm4a');
  assert.equal(m.audio_quality, '320k');
  assert.equal(m.embed_meta, true);
  // 소리만 is a mode of its own, kept as the record spells it.
  const audio = from_config({ mode: 'audio', audio_format: 'mp3', audio_quality: '128k', embed_meta: false });
  assert.equal(audio.screen_mode, 'audio');
  assert.deepEqual([audio.audio_format, audio.audio_quality, audio.embed_meta], ['mp3', '128k', false]);
  assert.equal(to_patch(audio).mode, 'audio');
});

test('address lines: http(s) addresses are kept once each, other lines are named by number', async () => {
  const { is_web_address, read_addresses } = await import('../../web/js/text.js');
  const cases = [
    ['https://www.youtube.com/watch?v=abcdefghijk', true],
    ['http://127.0.0.1:8080/v/영상.mp4', true],
    ['  https://youtu.be/abcdefghijk  ', true],
    ['안녕하세요 이건 주소가 아니에요', false],
    ['www.youtube.com/watch?v=abcdefghijk', false],
    ['ftp://127.0.0.1/a', false],
    ['https://', false],
    ['http://127.0.0.1:9/없는 곳.mp4', true],
    ['HTTPS://WWW.YOUTUBE.COM/watch?v=abcdefghijk', true],
    ['주소: https://youtu.be/abcdefghijk', false],
    ['', false],
  ];
  for (const [line, ok] of cases) assert.equal(is_web_address(line), ok, line);
  const text = 'https://a.example/1\n\n아무 글\r\nhttps://a.example/1\nhttps://a.example/2\nwww.b.example';
  assert.deepEqual(read_addresses(text), {
    urls: ['https://a.example/1', 'https://a.example/2'],
    bad: [{ line: 3, text: '아무 글' }, { line: 6, text: 'www.b.example' }],
  });
});

test('address lines without a scheme are taken as https, as the engine takes them', async () => {
  const { read_addresses, with_scheme } = await import('../../web/js/text.js');
  const cases = [
    ['www.youtube.com/watch?v=abcdefghijk', 'https://www.youtube.com/watch?v=abcdefghijk'],
    ['  youtu.be/abcdefghijk ', 'https://youtu.be/abcdefghijk'],
    ['m.youtube.com/shorts/abcdefghijk', 'https://m.youtube.com/shorts/abcdefghijk'],
    ['YouTube.com/watch?v=abcdefghijk&t=3', 'https://YouTube.com/watch?v=abcdefghijk&t=3'],
    ['https://youtu.be/abcdefghijk', 'https://youtu.be/abcdefghijk'],
    // No path after the host, a blank, no dot, or an option: not an address.
    ['www.youtube.com', 'www.youtube.com'],
    ['youtu.be/abc def', 'youtu.be/abc def'],
    ['localhost/x', 'localhost/x'],
    ['-o/x.y', '-o/x.y'],
    ['영상.com/x', '영상.com/x'],
  ];
  for (const [line, out] of cases) assert.equal(with_scheme(line), out, line);
  const text = 'youtu.be/abcdefghijk\nhttps://youtu.be/abcdefghijk\nwww.youtube.com/watch?v=bcdefghijkl\n그냥 글';
  assert.deepEqual(read_addresses(text), {
    urls: ['https://youtu.be/abcdefghijk', 'https://www.youtube.com/watch?v=bcdefghijkl'],
    bad: [{ line: 4, text: '그냥 글' }],
  });
});

test('lengths, ended dates, picked entries and the overall figure', async () => {
  const { format_duration, format_ended, items_count, items_text, overall_percent, page_title } = await import('../../web/js/text.js');
  for (const [s, text] of [[0, ''], [-3, ''], [null, ''], [5, '0:05'], [65, '1:05'], [3725, '1:02:05'], [59.6, '1:00']]) {
    assert.equal(format_duration(s), text, String(s));
  }
  const now = new Date(2026, 11, 21, 12, 0);
  assert.equal(format_ended(new Date(2026, 2, 4, 9, 5).getTime() / 1000, now), '3월 4일 09:05');
  assert.equal(format_ended(new Date(2025, 10, 30, 23, 59).getTime() / 1000, now), '2025년 11월 30일 23:59');
  assert.equal(format_ended(undefined, now), '');
  for (const [picked, text] of [[[1, 3, 5], '1,3,5'], [[1, 2, 3, 5], '1-3,5'], [[2, 1], '1,2'], [[4, 5, 6, 7, 9, 10], '4-7,9,10'], [[], '']]) {
    assert.equal(items_text(picked), text, JSON.stringify(picked));
  }
  for (const [text, n] of [['1,3,5', 3], ['1-3,5', 4], ['2-4', 3], ['', 0], ['x', 0]]) assert.equal(items_count(text), n, text);
  assert.equal(overall_percent([{ state: 'done', percent: 100 }]), null);
  assert.equal(overall_percent([{ state: 'running', percent: 50 }, { state: 'queued', percent: 0 }, { state: 'done', percent: 100 }]), 25);
  assert.equal(page_title('Vellomi v4.5.2', 42.7), '42% · Vellomi v4.5.2');
  assert.equal(page_title('Vellomi v4.5.2', null), 'Vellomi v4.5.2');
});

test('the job list follows incremental replies and falls back to whole ones', async () => {
  const { JobStore } = await import('../../web/js/job_store.js');
  const s = new JobStore();
  assert.equal(s.query(), '/api/jobs');
  // An engine without numbers: every reply is the whole list.
  assert.deepEqual(s.apply({ ok: true, jobs: [{ id: 'a' }, { id: 'b' }] }).map((j) => j.id), ['a', 'b']);
  assert.equal(s.query(), '/api/jobs');
  s.apply({ ok: true, version: 4, jobs: [{ id: 'a', n: 1 }, { id: 'b' }] });
  assert.equal(s.query(), '/api/jobs?since=4');
  const after = s.apply({ ok: true, version: 6, jobs: [{ id: 'a', n: 2 }, { id: 'c' }], removed: ['b'], order: ['c', 'a'] });
  assert.deepEqual(after, [{ id: 'c' }, { id: 'a', n: 2 }]);
  assert.equal(s.query(), '/api/jobs?since=6');
  // A full reply (too old a number) replaces everything.
  assert.deepEqual(s.apply({ ok: true, version: 9, jobs: [{ id: 'd' }] }).map((j) => j.id), ['d']);
  // An order naming a job this page never got: the next poll asks for all.
  s.apply({ ok: true, version: 10, jobs: [], removed: [], order: ['d', 'x'] });
  assert.equal(s.query(), '/api/jobs');
  assert.deepEqual(s.list().map((j) => j.id), ['d']);
});

test('"최대 속도" reads a saved limit or none, and names it in MB/s', () => {
  assert.equal(from_config({}).rate_limit, 0);
  assert.equal(from_config({ rate_limit: 1048576 }).rate_limit, 1048576);
  for (const bad of [-1, 'x', null, []]) assert.equal(from_config({ rate_limit: bad }).rate_limit, 0, String(bad));
  assert.equal(to_patch(from_config({ rate_limit: 5242880 })).rate_limit, 5242880);
  const cases = [[0, '제한 없음'], [524288, '0.5 MB/s'], [1048576, '1 MB/s'], [2621440, '2.5 MB/s'], [65536, '0.06 MB/s'], [1, '0.01 MB/s']];
  for (const [bytes, text] of cases) assert.equal(rate_text(bytes), text, String(bytes));
});
