// The tool status at the top of the screen.

function chip(node, text, bad, tip) {
  node.textContent = text;
  node.classList.toggle('bad', !!bad);
  node.title = tip || '';
  node.hidden = text === '';
}

// tools: the tool status record; null when the engine did not answer.
export function show_tools(tools) {
  const engine = document.getElementById('tool-engine');
  const ffmpeg = document.getElementById('tool-ffmpeg');
  if (!tools) {
    chip(engine, '엔진 상태를 모릅니다', true, '');
    chip(ffmpeg, '', false, '');
    return;
  }
  if (tools.app_name) document.getElementById('app-name').textContent = tools.app_name;
  if (tools.app_version) {
    document.getElementById('app-version').textContent = `v${tools.app_version}`;
    document.title = `${tools.app_name || 'Vellomi'} v${tools.app_version}`;
  }
  if (tools.ytdlp) {
    const v = String(tools.ytdlp_version || '').trim();
    chip(engine, v ? `엔진 ${v}` : '엔진 있음(버전 모름)', false, tools.ytdlp_path || '');
  } else {
    chip(engine, '엔진 «준비 필요»', true, '받기 엔진을 찾지 못했습니다.');
  }
  if (tools.ffmpeg) chip(ffmpeg, '변환 도구 있음', false, tools.ffmpeg_path || '');
  else chip(ffmpeg, '변환 도구 «준비 필요»', true, '영상·음성을 합치는 도구를 찾지 못했습니다.');

  const upd = tools.update;
  const engine_note = document.getElementById('tool-engine');
  if (upd && upd.outdated && upd.latest) {
    engine_note.title = `새 엔진 ${upd.latest}이 나왔습니다.`;
    engine_note.textContent += ` → 새 버전 ${upd.latest}`;
  }
}

// maint: the maintenance record; shown only while a task runs or just failed.
export function show_maint(maint) {
  const node = document.getElementById('tool-maint');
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
