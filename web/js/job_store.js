// The job list as the engine last told it. An engine that numbers its
// changes answers "since" polls with only what changed; one that does not
// (or cannot answer from that number) sends the whole list every time.

export class JobStore {
  constructor() {
    this.version = null;
    this.by_id = new Map();
    this.order = [];
  }

  // The route of the next poll.
  query() {
    return this.version === null ? '/api/jobs' : `/api/jobs?since=${this.version}`;
  }

  // Takes a reply of GET /api/jobs and returns the jobs in list order.
  apply(reply) {
    const jobs = Array.isArray(reply.jobs) ? reply.jobs.filter((j) => j && j.id !== undefined) : [];
    if (Array.isArray(reply.order)) {
      for (const j of jobs) this.by_id.set(j.id, j);
      for (const id of Array.isArray(reply.removed) ? reply.removed : []) this.by_id.delete(id);
      this.order = reply.order.slice();
      const listed = new Set(this.order);
      for (const id of [...this.by_id.keys()]) if (!listed.has(id)) this.by_id.delete(id);
    } else {
      this.by_id = new Map(jobs.map((j) => [j.id, j]));
      this.order = jobs.map((j) => j.id);
    }
    // A listed id this page never got means the two have drifted: the next
    // poll asks for everything.
    const whole = this.order.every((id) => this.by_id.has(id));
    this.version = whole && Number.isInteger(reply.version) ? reply.version : null;
    return this.list();
  }

  list() {
    return this.order.map((id) => this.by_id.get(id)).filter(Boolean);
  }
}
