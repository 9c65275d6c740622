// The screen's pure helpers, run in node without a browser.
import assert from 'node:assert/strict';
import test from 'node:test';

import {
  base_name, bracket_names, display_title, first_paragraph, format_eta, format_percent, format_position,
  format_progress_size, format_speed, is_sub_text, screen_error, url_lines,
} from '../../web/js/text.js';
import { from_config, to_patch } from '../../web/js/settings.js';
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
  assert.deepEqual(Object.keys(patch).sort(), ['auto_update', 'comment_max', 'comment_order', 'concurrency',
    'embed_subs', 'mode', 'openafter', 'outdir', 'quality', 'want_comments']);
});

test('unknown stored values fall back to what the screen can show', () => {
  const m = from_config({ mode: 'audio', quality: 'fast', comment_order: 'old', outdir: 5 });
  assert.equal(m.screen_mode, 'video');
  assert.equal(m.quality, 'best');
  assert.equal(m.comment_order, 'top');
  assert.equal(m.outdir, '');
});
