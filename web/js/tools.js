// The tool status at the top of the screen, and the engine's update check.

let base_title = 'Vellomi';

// The window's title without progress; app.js adds the overall percent.
export function title_base() {
  return base_title;
}

function chip(node, text, bad, tip) {
  node.textContent = text;
  node.classList.toggle('bad', !!bad);
  node.title = tip || '';
  node.hidden = text === '';
}

const $ = (id) => document.getElementById(id);

// tools: the tool status record; null when the engine did not answer.
export function show_tools(tools) {
  const engine = $('tool-engine');
  const ffmpeg = $('tool-ffmpeg');
  if (!tools) {
    chip(engine, '엔진 상태를 모릅니다', true, '');
    chip(ffmpeg, '', false, '');
    chip($('tool-runtime'), '', false, '');
    $('ffmpeg-prepare').hidden = true;
    $('runtime-prepare').hidden = true;
    $('tools-prepare').hidden = true;
    return;
  }
  if (tools.app_name) $('app-name').textContent = tools.app_name;
  if (tools.app_version) {
    $('app-version').textContent = `v${tools.app_version}`;
    base_title = `${tools.app_name || 'Vellomi'} v${tools.app_version}`;
  }
  if (tools.ytdlp) {
    const v = String(tools.ytdlp_version || '').trim();
    chip(engine, v ? `엔진 ${v}` : '엔진 있음(버전 모름)', false, tools.ytdlp_path || '');
  } else {
    chip(engine, '엔진 «준비 필요»', true, '받기 엔진을 찾지 못했습니다.');
  }
  if (tools.ffmpeg) chip(ffmpeg, '변환 도구 있음', false, tools.ffmpeg_path || '');
  else chip(ffmpeg, '변환 도구 «준비 필요»', true, '영상·음성을 합치는 도구를 찾지 못했습니다.');
  $('ffmpeg-prepare').hidden = !!tools.ffmpeg;
  const runtime = $('tool-runtime');
  if (tools.js_runtime) {
    const v = String(tools.js_runtime_version || '').trim();
    // Short like the converter's chip, so the header stays one line at the smallest size.
    const tip = ['자바스크립트 실행기', tools.js_runtime_name, v, tools.js_runtime_path].filter(Boolean).join(' · ');
    chip(runtime, '실행기 있음', false, tip);
  } else {
    chip(runtime, '자바스크립트 실행기 «준비 필요»', true,
      '유튜브의 확인 절차를 풀 자바스크립트 실행기를 찾지 못했습니다. 없어도 받기는 되지만 고를 수 있는 화질이 줄어듭니다.');
  }
  $('runtime-prepare').hidden = !!tools.js_runtime;
  // A first start: one button prepares whatever is missing, in order.
  $('tools-prepare').hidden = !!(tools.ytdlp && tools.ffmpeg && tools.js_runtime);

  const upd = tools.update;
  if (upd && upd.outdated && upd.latest) {
    engine.title = `새 엔진 ${upd.latest}이 나왔습니다.`;
    engine.textContent += ` → 새 버전 ${upd.latest}`;
  }
  show_check(tools);
}

// What the last update check found, in the header's button and the dialog.
export function check_summary(upd) {
  if (!upd || typeof upd !== 'object') return { head: '새 버전 확인', text: '아직 확인하지 않았습니다.', notes: [] };
  const notes = Array.isArray(upd.yt_notes) ? upd.yt_notes.map(String) : [];
  const latest = String(upd.latest || '');
  if (upd.checking) return { head: '확인 중…', text: '새 버전을 확인하는 중입니다…', notes: [] };
  // Mostly a machine that is offline: nothing is wrong with the program, so
  // the header says it plainly, and the dialog says what to do.
  if (upd.error) {
    return {
      head: '확인 못 함', notes: [],
      text: '새 버전을 확인하지 못했습니다. 인터넷 연결을 확인한 뒤 [다시 확인]을 눌러 주세요.',
    };
  }
  if (!upd.checked) return { head: '새 버전 확인', text: '아직 확인하지 않았습니다.', notes: [] };
  switch (upd.yt_state) {
    case 'yes':
      return {
        head: `유튜브 변경 ${Number(upd.yt_count) || 0}건`, bad: true, notes,
        text: `새 버전 ${latest}에 유튜브 관련 변경이 ${Number(upd.yt_count) || 0}건 있습니다. 엔진 업데이트를 권합니다.`,
      };
    case 'none':
      return {
        head: '새 버전 확인', notes: [],
        text: `새 버전 ${latest}이 나왔지만 유튜브 관련 변경은 없어, 지금 엔진을 그대로 써도 됩니다.`,
      };
    case 'unknown':
      return {
        head: '새 버전 있음', bad: true, notes,
        text: `새 버전 ${latest}에 유튜브 관련 변경이 있는지 알 수 없습니다. 엔진 업데이트를 권합니다.`,
      };
    default:
      return { head: '새 버전 확인', text: '지금 엔진이 최신입니다.', notes: [] };
  }
}

function show_check(tools) {
  const s = check_summary(tools && tools.update);
  const b = $('engine-check');
  b.textContent = s.head;
  b.classList.toggle('bad', !!s.bad);
  const v = String(tools?.ytdlp_version || '').trim();
  const latest = String(tools?.update?.latest || '');
  $('engine-now').textContent = [v ? `지금 엔진 ${v}` : '', latest ? `최신 ${latest}` : ''].filter(Boolean).join(' · ');
  const state = $('engine-state');
  state.textContent = s.text;
  state.title = String(tools?.update?.error || '');
  const list = $('engine-notes');
  list.replaceChildren(...s.notes.map((n) => {
    const li = document.createElement('li');
    li.textContent = n;
    return li;
  }));
  list.hidden = s.notes.length === 0;
}

// maint: the maintenance record; shown only while a task runs or just failed.
export function show_maint(maint) {
  const node = $('tool-maint');
  const busy = !!(maint && typeof maint === 'object' && maint.busy);
  for (const id of ['engine-update', 'engine-update-now', 'ffmpeg-prepare', 'runtime-prepare', 'tools-prepare']) {
    $(id).disabled = busy;
  }
  if (!maint || typeof maint !== 'object') {
    chip(node, '', false, '');
    return;
  }
  if (maint.busy) {
    const pct = Math.max(0, Math.min(100, Math.floor(Number(maint.percent) || 0)));
    chip(node, `${maint.message || '도구 준비 중'} ${pct}%`, false, '');
  } else if (maint.error) {
    const head = String(maint.error).split(/\n/)[0];
    chip(node, head, true, String(maint.error));
  } else {
    chip(node, '', false, '');
  }
}
