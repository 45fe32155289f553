#!/usr/bin/env node
// The account list at 10, 1,000 and 10,000 accounts: start, Switch, a change
// of registry.json from outside, and scrolling, timed inside the page (see
// page_probe.js), in Chromium against trellick-harness or in the real window
// under Xvfb.
//
//   node bench/page/page_bench.mjs [--target chromium|window] [--rounds 10]
//        [--sizes 10,1000,10000] [--program NAME=PATH ...] [--json FILE]
//
// --program names a harness binary (chromium) or an app binary (window) to
// measure, repeatable (before=... after=...); by default the one of
// build/release. The real window needs the app's test probe (start script
// and marks, src/shell/test_probe.h) and runs with its timing-only records.
// Programs and sizes take turns within each round, in an order that rotates.
// Every figure is given as min / median / max over the rounds; start, Switch
// and file change also as a ratio to the same program's figure at the
// smallest size in the same round (run it with 10 accounts first in
// --sizes: that run is the floor), frames as a ratio to the longest frame
// while the same page was idle in the same run.
//
// In the real window the pointer probe (trellick_pointer_probe of the same
// build folder, pointer_probe.cpp) moves the pointer on and off a header
// button all through the run; "input wait" is the longest a move waited for
// its hover to be drawn, as the X server shows it, while the page sat idle,
// after a Switch until the list settled, and after a file change until it
// settled.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { cpus, loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { changeUsage, writeCodexHome } from './fixture.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, '..', '..');
const PROBE_SCRIPT = readFileSync(path.join(HERE, 'page_probe.js'), 'utf8');
const DEAD_URL = 'http://127.0.0.1:9';
const RUN_TIMEOUT_MS = 240000;

function parseArgs(argv) {
  const args = { target: 'chromium', rounds: 10, sizes: [10, 1000, 10000], programs: [], json: null };
  for (let i = 0; i < argv.length; i++) {
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${argv[i]} needs a value`);
      return argv[++i];
    };
    switch (argv[i]) {
      case '--target': args.target = value(); break;
      case '--rounds': args.rounds = Number(value()); break;
      case '--sizes': args.sizes = value().split(',').map(Number); break;
      case '--program': {
        const [name, ...rest] = value().split('=');
        args.programs.push({ name, path: path.resolve(rest.join('=')) });
        break;
      }
      case '--json': args.json = value(); break;
      default: throw new Error(`unknown option ${argv[i]}`);
    }
  }
  if (!['chromium', 'window'].includes(args.target)) throw new Error('--target is chromium or window');
  if (args.programs.length === 0) {
    const binary = args.target === 'window' ? 'trellick-probed' : 'trellick-harness';
    args.programs.push({ name: 'app', path: path.join(ROOT, 'build', 'release', binary) });
  }
  for (const p of args.programs) {
    if (!existsSync(p.path)) throw new Error(`${p.name}: ${p.path} is not built`);
  }
  return args;
}

function tempDir(prefix) {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

function waitForLine(stream, pattern, what, timeoutMs) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${what} within ${timeoutMs} ms`)), timeoutMs);
    const lines = createInterface({ input: stream });
    lines.on('line', (line) => {
      const m = pattern.exec(line.trim());
      if (m) {
        clearTimeout(timer);
        resolve(m);
      }
    });
  });
}

function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  return exited;
}

// ------------------------------------------------------------- Chromium

// The shell's global object of the page over the harness's HTTP interface.
function shellOverHttp() {
  window.__SHELL__ = {
    core: {
      invoke(command, args) {
        return fetch('/invoke/' + encodeURIComponent(command), {
          method: 'POST', body: JSON.stringify(args === undefined ? {} : args),
        }).then((res) => res.json().then((body) => {
          if (res.status === 400) throw body.rejected;
          return body;
        }));
      },
    },
    event: {
      listen(name, handler) {
        const source = new EventSource('/events');
        source.addEventListener(name, (e) => handler({ event: name, payload: JSON.parse(e.data) }));
        return Promise.resolve(() => source.close());
      },
    },
  };
}

async function startHarness(binary, home) {
  const child = spawn(binary, ['--codex-home', home, '--port', '0', '--oauth-issuer', DEAD_URL,
    '--chatgpt-backend', DEAD_URL], {
    env: { ...process.env, TRELLICK_SHARE_API_BASE: DEAD_URL, TRELLICK_ANNOUNCEMENTS_ENDPOINT: DEAD_URL + '/v1/a' },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const m = await waitForLine(child.stdout, /^listening (http:\/\/127\.0\.0\.1:\d+)$/, 'harness', 60000);
  return { url: m[1], stop: () => stop(child) };
}

function chromiumTarget(programs, sizes) {
  const require = createRequire(path.join(ROOT, 'tests', 'page', 'package.json'));
  const { chromium } = require('playwright-core');
  let browser = null;
  const harnesses = new Map();
  return {
    async open() {
      browser = await chromium.launch({
        executablePath: '/usr/bin/chromium',
        args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
          '--disable-background-networking', '--disable-component-update', '--disable-sync'],
      });
      for (const program of programs) {
        for (const size of sizes) {
          const home = tempDir('trellick-page-bench-');
          writeCodexHome(home, size);
          harnesses.set(`${program.name}/${size}`, { home, harness: await startHarness(program.path, home) });
        }
      }
    },
    async run(program, size) {
      const { home, harness } = harnesses.get(`${program.name}/${size}`);
      const context = await browser.newContext({ viewport: { width: 1068, height: 722 } });
      try {
        const page = await context.newPage();
        const marks = markQueue();
        await page.exposeBinding('__benchPost', (source, mark, fields) => marks.push(mark, fields));
        await page.addInitScript(shellOverHttp);
        await page.addInitScript(PROBE_SCRIPT + '\nwindow.__bench.run(function (m, f) { window.__benchPost(m, f); });');
        await page.goto(harness.url + '/renderer/index.html');
        return await drive(marks, home, {
          startMs: (start) => start.firstCards,
        });
      } finally {
        await context.close();
      }
    },
    async close() {
      for (const { home, harness } of harnesses.values()) {
        await harness.stop();
        rmSync(home, { recursive: true, force: true });
      }
      if (browser) await browser.close();
    },
  };
}

// --------------------------------------------------------- real window

function startXvfb() {
  return new Promise((resolve, reject) => {
    const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    child.on('error', reject);
    waitForLine(child.stdio[3], /^(\d+)$/, 'Xvfb display', 20000)
      .then((m) => resolve({ display: ':' + m[1], stop: () => stop(child) }), reject);
  });
}

// Marks the real window's page posts arrive as "mark" records of the probe file.
function followProbe(file, marks) {
  let offset = 0;
  let rest = '';
  const timer = setInterval(() => {
    let text;
    try {
      text = readFileSync(file, 'utf8');
    } catch {
      return;
    }
    const fresh = rest + text.slice(offset);
    offset = text.length;
    const lines = fresh.split('\n');
    rest = lines.pop();
    for (const line of lines) {
      let record;
      try {
        record = JSON.parse(line);
      } catch {
        continue;
      }
      if (record.kind === 'mark') {
        const { kind, mark, wall_ms: wallMs, ...fields } = record;
        marks.push(mark, fields);
      }
    }
  }, 20);
  return () => clearInterval(timer);
}

// The pointer probe beside one window: its moves as {at, wait} (Unix ms).
function pointerProbe(binary, pid, display) {
  const child = spawn(binary, [String(pid)], { env: { ...process.env, DISPLAY: display },
    stdio: ['pipe', 'pipe', 'inherit'] });
  const moves = [];
  let lastEnd = null;
  const ready = waitForLine(child.stdout, /^ready$/, 'pointer probe', 20000);
  createInterface({ input: child.stdout }).on('line', (line) => {
    const m = /^move (\S+) (\S+)/.exec(line);
    if (!m) return;
    moves.push({ at: Number(m[1]), wait: Number(m[2]) });
    lastEnd = Number(m[1]) + Number(m[2]);
  });
  child.stdin.on('error', () => {});
  return {
    async watch(box) {
      await ready;
      child.stdin.write(`watch ${box.x} ${box.y} ${box.w} ${box.h} ${box.rx} ${box.ry}\n`);
    },
    // The longest any move made in [from, to] or waiting then waited from
    // the later of its start and `from`; a move still waiting counts until now.
    longestWait(from, to) {
      const all = [...moves];
      if (lastEnd !== null && child.exitCode === null) all.push({ at: lastEnd, wait: Date.now() - lastEnd });
      let longest = 0;
      for (const move of all) {
        if (move.at > to || move.at + move.wait < from) continue;
        longest = Math.max(longest, move.at + move.wait - Math.max(move.at, from));
      }
      return all.length ? longest : NaN;
    },
    stop: () => stop(child),
  };
}

function windowTarget(programs, sizes) {
  let xvfb = null;
  const work = tempDir('trellick-window-bench-');
  const script = path.join(work, 'start-script.js');
  const pointerBinary = path.join(ROOT, 'build', 'release', 'trellick_pointer_probe');
  const pointer = existsSync(pointerBinary);
  if (!pointer) process.stderr.write(`no ${pointerBinary}: the window runs without the pointer probe\n`);
  writeFileSync(script, PROBE_SCRIPT + '\nwindow.__bench.run(function (m, f) {\n' +
    '  var h = window.webkit.messageHandlers.trellickProbeTiming;\n' +
    '  h.postMessage(JSON.stringify(Object.assign({}, f, { name: "mark", mark: m })));\n' +
    `}, { pointer: ${pointer} });\n`);
  const homes = new Map();
  return {
    async open() {
      xvfb = await startXvfb();
      for (const program of programs) {
        for (const size of sizes) {
          const home = path.join(work, `${program.name}-${size}`);
          writeCodexHome(home, size);
          homes.set(`${program.name}/${size}`, home);
        }
      }
    },
    async run(program, size) {
      const home = homes.get(`${program.name}/${size}`);
      const root = mkdtempSync(path.join(work, 'run-'));
      const probe = path.join(root, 'probe.jsonl');
      const env = { ...process.env };
      delete env.WAYLAND_DISPLAY;
      for (const name of ['XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_CONFIG_HOME', 'XDG_RUNTIME_DIR']) {
        env[name] = path.join(root, name.toLowerCase());
        mkdirSync(env[name], { mode: 0o700 });
      }
      Object.assign(env, {
        DISPLAY: xvfb.display, CODEX_HOME: home, TRELLICK_TEST_PROBE: probe,
        TRELLICK_TEST_PROBE_TIMING_ONLY: '1', TRELLICK_TEST_PAGE_START_SCRIPT: script,
        WEBKIT_DISABLE_DMABUF_RENDERER: '1', GSETTINGS_BACKEND: 'memory', NO_AT_BRIDGE: '1',
        TRELLICK_SHARE_API_BASE: DEAD_URL, TRELLICK_ANNOUNCEMENTS_ENDPOINT: DEAD_URL + '/v1/a',
      });
      const marks = markQueue();
      const unfollow = followProbe(probe, marks);
      const execMs = Date.now();
      const child = spawn(program.path, [], { env, stdio: 'ignore', detached: true });
      let mover = null;
      try {
        return await drive(marks, home, {
          startMs: (start) => start.firstCardsEpoch - execMs,
          pointer: (box) => {
            mover = pointerProbe(pointerBinary, child.pid, xvfb.display);
            return mover.watch(box);
          },
          inputWait: (from, to) => (mover ? mover.longestWait(from, to) : NaN),
        });
      } finally {
        if (mover) await mover.stop();
        unfollow();
        try {
          process.kill(-child.pid, 'SIGTERM');
        } catch { /* gone already */ }
        await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
        rmSync(root, { recursive: true, force: true });
      }
    },
    async close() {
      if (xvfb) await xvfb.stop();
      rmSync(work, { recursive: true, force: true });
    },
  };
}

// ------------------------------------------------------------- one round

function markQueue() {
  const queue = [];
  const waiting = [];
  return {
    push(mark, fields) {
      const item = { mark, fields };
      if (waiting.length) waiting.shift()(item);
      else queue.push(item);
    },
    next() {
      if (queue.length) return Promise.resolve(queue.shift());
      return new Promise((resolve) => waiting.push(resolve));
    },
  };
}

// Follows the page's marks through one round (see page_probe.js) and turns
// them into the figures of the run.
async function drive(marks, home, { startMs, pointer = null, inputWait = () => NaN }) {
  const deadline = Date.now() + RUN_TIMEOUT_MS;
  const figures = {};
  const stretches = {};
  let changedAt = null;
  for (;;) {
    const left = deadline - Date.now();
    let timer;
    const item = await Promise.race([marks.next(), new Promise((resolve) => {
      timer = setTimeout(() => resolve(null), Math.max(0, left));
    })]);
    clearTimeout(timer);
    if (item === null) throw new Error(`the page did not finish within ${RUN_TIMEOUT_MS} ms`);
    const { mark, fields } = item;
    if (process.env.TRELLICK_BENCH_VERBOSE) process.stderr.write(`  ${mark} ${JSON.stringify(fields)}\n`);
    if (mark === 'failed') throw new Error('the page failed: ' + fields.error);
    if (mark === 'start') {
      figures.start = startMs(fields);
      figures.answerToCards = fields.registryAnswer === null ? NaN : fields.firstCards - fields.registryAnswer;
      figures.allCards = figures.start + (fields.allCards - fields.firstCards);
      figures.fillFrame = fields.longestFrame;
    } else if (mark === 'pointer') {
      if (pointer) await pointer(fields);
    } else if (mark === 'idle') {
      figures.idleFrame = fields.longestFrame;
      stretches.inputIdle = fields;
    } else if (mark === 'round-trip') {
      figures.roundTrip = fields.ms;
      figures.roundTripFrame = fields.longestFrame;
    } else if (mark === 'switch') {
      figures.switch = fields.drawnMs;
      figures.switchAnswer = fields.answerMs ?? NaN;
      figures.switchAnswerToDrawn = fields.answerToDrawn ?? NaN;
      figures.switchFrame = fields.longestFrame;
      figures.switchSettled = fields.settledMs;
      stretches.inputSwitch = fields;
    } else if (mark === 'ready-file-change') {
      changedAt = changeUsage(home, fields.key, fields.percent);
    } else if (mark === 'file-change') {
      figures.fileChange = fields.drawnEpoch - changedAt;
      figures.fileEventToDrawn = fields.eventToDrawn ?? NaN;
      figures.fileFrame = fields.longestFrame;
      figures.fileSettled = fields.fromEpoch + fields.settledMs - changedAt;
      stretches.inputFile = { fromEpoch: changedAt, toEpoch: fields.toEpoch };
    } else if (mark === 'scroll') {
      figures.scrollFrames = fields.frames * 1000 / fields.ms;
      figures.scrollFrame = fields.longestFrame;
    } else if (mark === 'done') {
      for (const [key, stretch] of Object.entries(stretches)) {
        figures[key] = inputWait(stretch.fromEpoch, stretch.toEpoch);
      }
      return figures;
    }
  }
}

// -------------------------------------------------------------- report

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

function spread(values, digits) {
  if (values.length === 0) return '-';
  const f = (v) => v.toFixed(digits);
  return `${f(Math.min(...values))} / ${f(median(values))} / ${f(Math.max(...values))}`;
}

const ROWS = [
  { key: 'start', label: 'start -> first cards ms', floor: 'size' },
  { key: 'answerToCards', label: 'registry answer -> first cards ms', floor: 'size' },
  { key: 'allCards', label: 'start -> every card ms', floor: 'size' },
  { key: 'fillFrame', label: 'longest frame, filling ms', floor: 'idle' },
  { key: 'roundTrip', label: 'get_registry round trip ms', floor: 'size' },
  { key: 'roundTripFrame', label: 'longest frame, round trip ms', floor: 'idle' },
  { key: 'switch', label: 'switch -> drawn ms', floor: 'size' },
  { key: 'switchAnswer', label: 'switch -> its answer ms' },
  { key: 'switchAnswerToDrawn', label: 'switch answer -> drawn ms' },
  { key: 'switchFrame', label: 'longest frame, switch ms', floor: 'idle' },
  { key: 'switchSettled', label: 'switch -> list settled ms', floor: 'size' },
  { key: 'inputSwitch', label: 'input wait, switch ms', floor: 'size' },
  { key: 'fileChange', label: 'file change -> drawn ms', floor: 'size' },
  { key: 'fileEventToDrawn', label: 'registry event -> drawn ms' },
  { key: 'fileFrame', label: 'longest frame, file change ms', floor: 'idle' },
  { key: 'fileSettled', label: 'file change -> list settled ms', floor: 'size' },
  { key: 'inputFile', label: 'input wait, file change ms', floor: 'size' },
  { key: 'scrollFrames', label: 'scroll frames per s', digits: 1 },
  { key: 'scrollFrame', label: 'longest frame, scroll ms', floor: 'idle' },
  { key: 'idleFrame', label: 'longest frame, idle ms' },
  { key: 'inputIdle', label: 'input wait, idle ms', floor: 'size' },
];

function report(args, runs, load) {
  const floorSize = Math.min(...args.sizes);
  console.log(`page benchmark, ${args.target}, ${args.rounds} rounds, ${cpus().length} CPUs, ` +
    `load average ${load[0].toFixed(1)} before and ${loadavg()[0].toFixed(1)} after`);
  console.log(`${'measure'.padEnd(34)} ${'program'.padEnd(8)} ${'accounts'.padStart(8)}  ` +
    `${'min / median / max'.padEnd(26)} ratio to the floor of the round: min / median / max`);
  for (const row of ROWS) {
    let first = true;
    for (const program of args.programs) {
      for (const size of args.sizes) {
        const mine = runs.filter((r) => r.program === program.name && r.size === size);
        const values = mine.map((r) => r.figures[row.key]).filter(Number.isFinite);
        let ratio = '';
        if (row.floor) {
          const ratios = mine.map((r) => {
            const floor = row.floor === 'idle' ? r.figures.idleFrame
              : runs.find((o) => o.program === r.program && o.round === r.round && o.size === floorSize)?.figures[row.key];
            return floor > 0 ? r.figures[row.key] / floor : NaN;
          }).filter(Number.isFinite);
          ratio = `${spread(ratios, 2)} (floor: ${row.floor === 'idle' ? 'idle frames' : `${floorSize} accounts`})`;
        }
        console.log(`${(first ? row.label : '').padEnd(34)} ${program.name.padEnd(8)} ${String(size).padStart(8)}  ` +
          `${spread(values, row.digits ?? 0).padEnd(26)} ${ratio}`);
        first = false;
      }
    }
  }
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const load = loadavg();
  const target = args.target === 'window' ? windowTarget(args.programs, args.sizes) : chromiumTarget(args.programs, args.sizes);
  const runs = [];
  const pairs = args.sizes.flatMap((size) => args.programs.map((program) => ({ program, size })));
  try {
    await target.open();
    for (let round = 0; round < args.rounds; round++) {
      const turn = round % pairs.length;
      const order = pairs.slice(turn).concat(pairs.slice(0, turn));
      for (const { program, size } of order) {
        const figures = await target.run(program, size);
        runs.push({ round, program: program.name, size, figures });
        process.stderr.write(`round ${round + 1}/${args.rounds} ${program.name} ${size}: ` +
          `start ${figures.start.toFixed(0)} ms, switch ${figures.switch.toFixed(0)} ms, ` +
          `file change ${figures.fileChange.toFixed(0)} ms\n`);
      }
    }
  } finally {
    await target.close();
  }
  report(args, runs, load);
  if (args.json) writeFileSync(args.json, JSON.stringify({ args, runs }, null, 2) + '\n');
}

main().catch((err) => {
  console.error(err.stack || String(err));
  process.exit(1);
});
