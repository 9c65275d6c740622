// Buttons that an explanation names in square brackets. A name acts only when
// a handler is registered for it, so features that come later (engine upkeep,
// tool preparation) add their buttons by registering here.

const ACTIONS = new Map();

// run(job) performs the action; it may return a promise.
export function register_action(name, run) {
  ACTIONS.set(name, run);
}

export function has_action(name) {
  return ACTIONS.has(name);
}

export function run_action(name, job) {
  const run = ACTIONS.get(name);
  return run ? run(job) : undefined;
}

// The buttons to show for a job: the registered names its notices mention,
// then "다시 시도" for every job that failed or was cancelled.
export function action_names(mentioned, state) {
  const names = mentioned.filter((n) => ACTIONS.has(n));
  if ((state === 'error' || state === 'canceled') && ACTIONS.has('다시 시도') && !names.includes('다시 시도')) {
    names.unshift('다시 시도');
  }
  return names;
}
