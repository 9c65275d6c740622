// Engine and tool upkeep started from the screen: the task runs in the
// engine and reports through `maint`; when it was started for a job, a good
// end queues that job again in its own row.

const ROUTES = {
  engine: '/api/update-engine',
  ffmpeg: '/api/install-ffmpeg',
  js_runtime: '/api/install-js-runtime',
  prepare: '/api/prepare-tools',
};
const STARTED = {
  engine: '엔진을 최신으로 바꾸는 중입니다…',
  ffmpeg: '변환 도구를 준비하는 중입니다…',
  js_runtime: '자바스크립트 실행기를 준비하는 중입니다…',
  prepare: '필요한 도구를 준비하는 중입니다…',
};

export class Upkeep {
  // deps: api(route, body), say(text, bad), fail(reply), retry(job) → promise,
  // poll_now(), ended() after every task
  constructor(deps) {
    this.d = deps;
    this.pending = null;
    this.reads = 0;
  }

  // Every read of `maint` takes a ticket before its request goes out, so a
  // reply asked for before a task started is never taken for its end.
  ticket() {
    return ++this.reads;
  }

  busy() {
    return this.pending !== null;
  }

  async start(what, job = null) {
    if (this.pending) {
      this.d.say('도구 준비가 이미 진행 중입니다. 끝날 때까지 기다려 주세요.', true);
      return;
    }
    const reply = await this.d.api(ROUTES[what], {});
    if (!reply.ok) {
      this.d.fail(reply);
      return;
    }
    // The engine marks the task busy before it answers: the first read after
    // this one sees it running, or already ended.
    this.pending = { what, job, after: this.reads };
    this.d.say(STARTED[what] || STARTED.ffmpeg);
    this.d.poll_now();
  }

  seen(maint, ticket) {
    const p = this.pending;
    if (!p || ticket <= p.after || !maint || typeof maint !== 'object') return;
    if (maint.busy) return;
    this.pending = null;
    this.d.ended();
    if (maint.error) {
      this.d.say(String(maint.error).split('\n')[0], true);
      return;
    }
    if (p.job) this.d.retry(p.job);
    else this.d.say(maint.message || '준비를 마쳤습니다.');
  }
}
