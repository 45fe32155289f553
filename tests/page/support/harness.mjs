// Shared plumbing of the page tests: a trellick-harness process on a fixture
// Codex home, Debian's Chromium driven by playwright-core, and the shell's
// global object of the page backed by the harness's HTTP interface.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after } from 'node:test';
import { chromium } from 'playwright-core';

export const HARNESS = process.env.TRELLICK_HARNESS || '';

// Nothing here may reach the outside: every outside service points at a
// loopback port where nothing listens, so such calls fail at once.
const DEAD_URL = 'http://127.0.0.1:9';

const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

export function tempDir(prefix) {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

// Writes a Codex home with accounts/registry.json (and optional auth
// snapshots) and returns its path.
export function makeCodexHome(registry, { snapshots = {} } = {}) {
  const home = tempDir('trellick-page-home-');
  const accounts = path.join(home, 'accounts');
  mkdirSync(accounts, { recursive: true, mode: 0o700 });
  if (registry !== null) writeRegistry(home, registry);
  writeSnapshots(home, snapshots);
  return home;
}

// Writes auth snapshots (file name to credentials) into accounts/.
export function writeSnapshots(home, snapshots) {
  for (const [name, auth] of Object.entries(snapshots)) {
    writeFileSync(path.join(home, 'accounts', name), JSON.stringify(auth, null, 2) + '\n', { mode: 0o600 });
  }
}

export function writeRegistry(home, registry) {
  const file = path.join(home, 'accounts', 'registry.json');
  const text = typeof registry === 'string' ? registry : JSON.stringify(registry, null, 2) + '\n';
  writeFileSync(file, text, { mode: 0o600 });
}

export function account(fields) {
  return {
    account_key: fields.account_key,
    chatgpt_account_id: '',
    chatgpt_user_id: '',
    email: '',
    alias: '',
    account_name: null,
    plan: null,
    auth_mode: 'chatgpt',
    created_at: null,
    last_used_at: null,
    last_usage: null,
    last_usage_at: null,
    last_local_rollout: null,
    provider: null,
    ...fields,
  };
}

// Credentials whose tokens carry no readable identity: enough for a switch,
// and nothing for the core to adopt from them.
export function opaqueAuth(accountId) {
  return {
    auth_mode: 'chatgpt',
    OPENAI_API_KEY: null,
    tokens: { id_token: 'opaque', access_token: 'opaque', refresh_token: 'opaque', account_id: accountId },
    last_refresh: '2026-01-01T00:00:00+00:00',
  };
}

// Credentials whose identity token names the account: an import takes an
// entry only under the key its tokens carry, "<user>::<accountId>".
export function identityAuth(user, accountId) {
  const segment = (obj) => Buffer.from(JSON.stringify(obj)).toString('base64url');
  const claims = {
    'https://api.openai.com/auth': { chatgpt_user_id: user, chatgpt_account_id: accountId },
  };
  const auth = opaqueAuth(accountId);
  return { ...auth, tokens: { ...auth.tokens, id_token: `${segment({ alg: 'none' })}.${segment(claims)}.sig` } };
}

// The file name of an account's snapshot when its key has characters no
// file name may carry as they are (a ChatGPT key's "::").
export function snapshotName(key) {
  return Buffer.from(key).toString('base64url') + '.auth.json';
}

export function registry(accounts, activeKey = null, extra = {}) {
  return {
    schema_version: 5,
    active_account_key: activeKey,
    previous_active_account_key: null,
    active_account_activated_at_ms: null,
    interval_seconds: 60,
    accounts,
    ...extra,
  };
}

export function usage(primary, secondary, planType = null) {
  return { primary, secondary, credits: null, plan_type: planType };
}

export function usageWindow(usedPercent, resetsAt = null, windowMinutes = 300) {
  return { used_percent: usedPercent, window_minutes: windowMinutes, resets_at: resetsAt };
}

// Harness processes still running; they end with this process, also when
// a test gave up on one midway.
const running = new Set();
process.on('exit', () => {
  for (const child of running) child.kill('SIGTERM');
});

// Starts the harness on a Codex home; resolves once it is listening, rejects
// when it ends or cannot be started first. `args` come after the defaults,
// so they replace them (a later flag wins).
export async function startHarness(codexHome, { env = {}, args = [] } = {}) {
  if (!HARNESS) throw new Error('TRELLICK_HARNESS names no harness binary');
  const child = spawn(HARNESS, [
    '--codex-home', codexHome, '--port', '0',
    '--oauth-issuer', DEAD_URL, '--chatgpt-backend', DEAD_URL,
    ...args,
  ], {
    env: {
      ...process.env,
      TRELLICK_SHARE_API_BASE: DEAD_URL,
      TRELLICK_ANNOUNCEMENTS_ENDPOINT: DEAD_URL + '/v1/announcements',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  running.add(child);
  const exited = new Promise((resolve) => child.once('exit', () => {
    running.delete(child);
    resolve();
  }));
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const url = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const m = /^listening (http:\/\/127\.0\.0\.1:\d+)$/.exec(line.trim());
      if (m) resolve(m[1]);
    });
    child.once('error', (err) => reject(new Error(`harness could not start: ${err.message}`)));
    child.once('exit', (code) => reject(new Error(`harness exited with ${code}: ${stderr}`)));
  });
  return {
    url,
    // The URLs handed to the system opener, once there are `count` of them.
    // The harness only lists them, so they are asked for until they are
    // there (or for as long as any wait of a test may take).
    async opened(count) {
      const deadline = Date.now() + WAIT_MS;
      for (;;) {
        const urls = await (await fetch(`${url}/opened`)).json();
        if (urls.length >= count) return urls;
        if (Date.now() > deadline) throw new Error(`the opener got ${urls.length} of ${count} URLs`);
        await new Promise((resolve) => setTimeout(resolve, 25));
      }
    },
    async invoke(command, args = {}) {
      const res = await fetch(`${url}/invoke/${command}`, { method: 'POST', body: JSON.stringify(args) });
      return res.json();
    },
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill('SIGTERM');
      await exited;
    },
  };
}

// The shell's global object as the desktop shell provides it, carried over
// the harness's HTTP interface. Events are also recorded in window.__events
// so that tests can wait for one to have arrived, and window.__listening
// names the events whose stream is open, so that a test can wait until an
// event sent next cannot be missed. Every command the page
// calls is recorded in window.__invoked when it is called (so a test can
// tell exactly which calls an action made), and window.__inflight counts the
// calls whose answer the page has not yet handled: it drops only after the
// page's own handlers of the answer have run.
//
// Every toast the page shows is recorded in window.__toasts as {text, kind}
// at the moment it is shown, so that a test reads what the toast said and
// of which kind it was without racing the timer that hides it.
function shellInitScript() {
  window.__toasts = [];
  new MutationObserver((records) => {
    const toast = document.getElementById('toast');
    if (!toast || !records.some((r) => toast.contains(r.target))) return;
    const kind = toast.className.split(/\s+/).filter((c) => c !== '' && c !== 'toast' && c !== 'hidden').join(' ');
    window.__toasts.push({ text: toast.textContent, kind });
  }).observe(document, { childList: true, subtree: true });
  window.__events = [];
  window.__eventsOpen = false;
  // The events whose stream is open (each listen opens one of its own).
  window.__listening = [];
  window.__invoked = [];
  window.__inflight = 0;
  window.__SHELL__ = {
    core: {
      invoke(command, args) {
        window.__invoked.push({ command, args: args === undefined ? {} : args });
        window.__inflight += 1;
        const answer = fetch('/invoke/' + encodeURIComponent(command), {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify(args === undefined ? {} : args),
        }).then((res) => res.json().then((body) => {
          if (res.status === 400) throw body.rejected;
          return body;
        }));
        const settled = () => setTimeout(() => { window.__inflight -= 1; }, 0);
        answer.then(settled, settled);
        return answer;
      },
    },
    event: {
      listen(name, handler) {
        const source = new EventSource('/events');
        source.onopen = () => {
          window.__eventsOpen = true;
          if (!window.__listening.includes(name)) window.__listening.push(name);
        };
        source.addEventListener(name, (e) => {
          const payload = JSON.parse(e.data);
          window.__events.push({ name, payload });
          handler({ event: name, payload });
        });
        return Promise.resolve(() => source.close());
      },
    },
  };
}

// One browser per test file, started when the first page needs it. Its
// contexts are cheap: one per browser language, window size, clock and time
// zone, closed with the browser when the file's tests are done. Pages of
// different harnesses have different origins (ports), so their local
// storage never mixes.
let browser = null;
const contexts = new Map();

// How long a wait of a test may take before it fails; generous, because on
// a busy machine a page can stall for many seconds, and a fault shows as a
// wait that never ends, not as a slow one.
const WAIT_MS = 90000;

function sharedBrowser() {
  if (browser === null) {
    browser = chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
  }
  return browser;
}

function sharedContext({ locale, viewport, now, timezoneId, fakeTimers }) {
  const id = JSON.stringify([locale, viewport, now, timezoneId, fakeTimers]);
  if (!contexts.has(id)) {
    contexts.set(id, sharedBrowser().then(async (b) => {
      const context = await b.newContext({ locale, viewport, ...(timezoneId ? { timezoneId } : {}) });
      context.setDefaultTimeout(WAIT_MS);
      if (fakeTimers) await context.clock.install();
      if (now !== null) await context.clock.setFixedTime(now);
      return context;
    }));
  }
  return contexts.get(id);
}

after(async () => {
  if (browser === null) return;
  const opened = await browser;
  contexts.clear();
  await opened.close();
  browser = null;
});

// Opens the page of a running harness.
//   locale       the browser's preferred language
//   storage      local-storage entries set before the page's scripts run
//   now          a fixed clock (ms since the epoch) for Date
//   checkAccounts  the answer of check_accounts, or 'core' to let the core
//                answer; by default every account checks fine, so the
//                silent check at start leaves the cards as the fixture has them
//   viewport     the window size
//   timezoneId   the time zone of the page's clock (else the machine's)
//   fakeTimers   the page's timers run on a clock that the test can pause
//                and advance (page.clock); until paused it runs as usual
function contextOf({
  locale = 'en-US', viewport = { width: 1068, height: 722 }, now = null, timezoneId = null, fakeTimers = false,
}) {
  return sharedContext({ locale, viewport, now, timezoneId, fakeTimers });
}

export async function openPage(harness, options = {}) {
  const { storage = null, checkAccounts = { ok: true, statuses: {} }, beforeLoad = null } = options;
  const context = await contextOf(options);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(String(err)));
  await page.addInitScript(shellInitScript);
  if (storage) {
    await page.addInitScript((entries) => {
      try {
        for (const [k, v] of Object.entries(entries)) window.localStorage.setItem(k, v);
      } catch (e) { /* storage refused */ }
    }, storage);
  }
  if (checkAccounts !== 'core') {
    await page.route('**/invoke/check_accounts', (route) => route.fulfill({
      status: 200, contentType: 'application/json', body: JSON.stringify(checkAccounts),
    }));
  }
  if (beforeLoad) await beforeLoad(page);
  await page.goto(harness.url + '/renderer/index.html');
  return {
    page,
    errors,
    async close() {
      await page.close();
    },
  };
}

// The page has drawn its registry (or given up on it) once the summary line
// no longer shows the markup's dash; its start sequence has settled once,
// after that, every call it made (version, registry, announcements and the
// silent account check the registry starts) has been answered and handled.
export async function waitForStart(page) {
  await page.waitForFunction(() => {
    const s = document.getElementById('summary');
    return s && s.textContent !== '—';
  });
  await waitForIdle(page);
}

// Every command the page has called so far has been answered and handled.
export async function waitForIdle(page) {
  await page.waitForFunction(() => window.__inflight === 0);
}

// The commands the page has called, in order (names only).
export function invoked(page) {
  return page.evaluate(() => window.__invoked.map((c) => c.command));
}

// Starts a harness on a fixture and opens the page; returns everything a test
// needs and one cleanup function. The browser context is made ready while the
// harness starts.
export async function session(fixture, options = {}) {
  const home = makeCodexHome(fixture, options.home || {});
  const context = contextOf(options);
  context.catch(() => {});  // openPage reports its failure
  let harness = null;
  let opened = null;
  try {
    harness = await startHarness(home, options.harness || {});
    opened = await openPage(harness, options);
    if (options.waitForStart !== false) await waitForStart(opened.page);
  } catch (err) {
    if (opened) await opened.close();
    if (harness) await harness.stop();
    rmSync(home, { recursive: true, force: true });
    throw err;
  }
  return {
    home,
    harness,
    page: opened.page,
    errors: opened.errors,
    async close() {
      await opened.close();
      await harness.stop();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// Runs `body(session, service)` in a session opened on `[fixture, options]`
// beside a loopback `service`, checks that the page logged no error, and
// closes both however the body ends.
export async function withSessionBeside(service, [fixture, options], body) {
  try {
    const s = await session(fixture, options);
    try {
      await body(s, service);
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  } finally {
    await service.close();
  }
}

// Opens the sessions of a table of cases ahead of the cases, `width` at a
// time and in the order given, so that most cases find their page ready
// instead of each waiting for its own harness and page in turn. Gives one
// promise of a session per [fixture, options] pair; each case awaits its own
// and closes it. A session that failed to open fails its own case only.
export function sessionsAhead(specs, width = 4) {
  let free = width;
  const waiting = [];
  const acquire = () => {
    if (free > 0) {
      free -= 1;
      return Promise.resolve();
    }
    return new Promise((resolve) => waiting.push(resolve));
  };
  const release = () => {
    const next = waiting.shift();
    if (next) next();
    else free += 1;
  };
  return specs.map(([fixture, options]) => {
    const opening = acquire().then(() => session(fixture, options)).finally(release);
    opening.catch(() => {});  // the case that awaits it reports the failure
    return opening;
  });
}

// Toasts, from the page's record of each one at the moment it showed (see
// shellInitScript), never from the toast element that a timer may already
// have hidden again.

// How many toasts the page has shown so far: a mark for the calls below.
export function toastCount(page) {
  return page.evaluate(() => window.__toasts.length);
}

// The toasts shown after the first `since` ones, oldest first.
export function toastsSince(page, since) {
  return page.evaluate((n) => window.__toasts.slice(n), since);
}

// Waits for a toast shown after the first `since` ones, with the text given
// (any text when none is), and gives it as {text, kind}.
export async function waitForToast(page, { since = 0, text = null } = {}) {
  const found = await page.waitForFunction(([n, wanted]) => window.__toasts.slice(n)
    .find((toast) => wanted === null || toast.text === wanted) || false, [since, text]);
  return found.jsonValue();
}

// Runs `action` (a click, a key, a whole flow) and gives the first toast
// shown after it began.
export async function toastOf(page, action) {
  const since = await toastCount(page);
  await action();
  return waitForToast(page, { since });
}

// The cards as the user sees them, in order.
export function readCards(page) {
  return page.$$eval('#account-list .account-card', (cards) => cards.map((card) => ({
    key: card.getAttribute('data-key'),
    email: card.querySelector('.email')?.textContent ?? null,
    alias: card.querySelector('.alias')?.textContent ?? null,
    classes: card.className,
    badges: [...card.querySelectorAll('.badge')].map((b) => ({ cls: b.className, text: b.textContent })),
    buttons: [...card.querySelectorAll('.card-actions button')].map((b) => b.className.replace(/^btn\s+\S+\s+/, '')),
  })));
}
