// Benchmarks through the real window: the app started by WebKitWebDriver under Xvfb (the
// end-to-end harness), timings taken inside the page with performance.now().
//   QUILLCASE_BIN=build/src/app/quillcase node bench/window_bench.mjs
// Env: QUILLCASE_BENCH_LIBRARY_TOOL (the library writer, default beside the app's build),
//      BENCH_CALLS (round trips and keystrokes per figure, default 200), BENCH_KEYS_10000
//      (keystrokes per figure at 10,000 prompts, default 48), BENCH_STARTS (launches per
//      start-up figure, default 5), BENCH_VERBOSE=1 (progress lines on stderr).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const { launchApp } = await import(path.join(root, 'tests/e2e/harness.mjs'));
const { By, Key } = await import('selenium-webdriver');

const bin = process.env.QUILLCASE_BIN;
if (!bin) throw new Error('QUILLCASE_BIN must name the built app');
const tool = process.env.QUILLCASE_BENCH_LIBRARY_TOOL ??
  path.join(path.dirname(path.dirname(path.dirname(bin))), 'bench', 'quillcase_bench_library');
const CALLS = Number(process.env.BENCH_CALLS ?? 200);
const STARTS = Number(process.env.BENCH_STARTS ?? 5);
const KEYS_10000 = Number(process.env.BENCH_KEYS_10000 ?? 48);
const IDENTIFIER = 'com.norvelle.quillcase';
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quillcase-window-bench-'));

// A data folder holding a generated library of `prompts` prompts (1 version each).
function dataHomeWith(prompts) {
  const home = path.join(work, `data-${prompts}-${Math.random().toString(36).slice(2, 8)}`);
  execFileSync(tool, [String(prompts), '1', path.join(home, IDENTIFIER, 'prompts.db')]);
  return home;
}

const median = (xs) => quantile(xs, 0.5);
function quantile(xs, q) {
  const s = [...xs].sort((a, b) => a - b);
  const i = Math.min(s.length - 1, Math.max(0, Math.ceil(q * s.length) - 1));
  return s[i];
}
const ms = (x) => `${x.toFixed(2)} ms`;
const rows = [];
const progress = (text) => { if (process.env.BENCH_VERBOSE) console.error(`[${new Date().toISOString()}] ${text}`); };
// A floor under the page clock's 1 ms step reads 0: its ratio is then taken to 1 ms (marked
// ">="), an upper bound of the floor and so a lower bound of the ratio.
function figure(name, value, floor, unit = ms) {
  rows.push({ name, value, floor, unit });
  const clamped = unit === ms && floor === 0;
  const ratio = value / (clamped ? 1 : floor);
  console.log(`${name.padEnd(46)} ${unit(value).padStart(12)}  floor ${unit(floor).padStart(12)}  ` +
              `ratio ${clamped ? '>=' : ''}${ratio.toFixed(2)}x${ratio > 3 ? '  > 3x' : ''}`);
}

// Until the page has drawn its list (cards or the empty state).
async function waitForList(driver) {
  await driver.wait(async () => driver.executeScript(
    "const l = document.getElementById('promptList'); return !!l && l.children.length > 0;"),
    180000, 'the list was not drawn');
}

// `count` sequential invokes of `cmd`, timed inside the page; returns the durations in ms and
// the whole block's time (whose mean is finer than the clock's 1 ms steps).
async function invokeTimes(driver, cmd, count) {
  return driver.executeAsyncScript(`
    const [cmd, count, done] = arguments;
    (async () => {
      const times = [];
      const start = performance.now();
      for (let i = 0; i < count; i++) {
        const t0 = performance.now();
        try { await window.__QUILLCASE__.invoke(cmd, {}); } catch (e) { /* a refusal is a reply */ }
        times.push(performance.now() - t0);
      }
      done({ times, total: performance.now() - start });
    })();`, cmd, count);
}

// --- invoke round trips
async function invokeBench(prompts) {
  progress(`invoke @${prompts}: launching`);
  const app = await launchApp({ dataHome: dataHomeWith(prompts) });
  try {
    await waitForList(app.driver);
    progress('list drawn');
    await app.driver.manage().setTimeouts({ script: 600000 });
    // Warm both paths once, then measure them interleaved in blocks so drift hits both alike.
    await invokeTimes(app.driver, 'get_all_prompts', 5);
    await invokeTimes(app.driver, 'nope', 5);
    const cmd = [], floor = [];
    let cmdTotal = 0, floorTotal = 0;
    for (let block = 0; block < 4; block++) {
      progress(`block ${block}`);
      const c = await invokeTimes(app.driver, 'get_all_prompts', CALLS / 4);
      const f = await invokeTimes(app.driver, 'nope', CALLS / 4);
      cmd.push(...c.times); floor.push(...f.times);
      cmdTotal += c.total; floorTotal += f.total;
    }
    figure(`invoke get_all_prompts @${prompts} mean`, cmdTotal / cmd.length, floorTotal / floor.length);
    figure(`invoke get_all_prompts @${prompts} median`, median(cmd), median(floor));
    figure(`invoke get_all_prompts @${prompts} p95`, quantile(cmd, 0.95), quantile(floor, 0.95));
  } finally {
    await app.close();
  }
}

// --- search keystroke to redrawn list
// Each keystroke is timed from its keydown (capture listener on the box) to the first frame
// after the page has handled the input: a requestAnimationFrame callback queued from the input
// event, then a task after that frame. The floor is the same typing with the page's input
// handler held back (a capture listener on window stops the event), so only the key delivery
// and the text box's own redraw remain.
const INSTALL_PROBE = `
  const [block] = arguments;
  const box = document.getElementById('searchInput');
  window.__benchTimes = [];
  if (window.__benchBlock) window.removeEventListener('input', window.__benchBlock, true);
  const stamp = () => {
    const t0 = window.__benchT0;
    requestAnimationFrame(() => setTimeout(() => window.__benchTimes.push(performance.now() - t0), 0));
  };
  window.__benchBlock = block ? (e) => { if (e.target === box) { e.stopImmediatePropagation(); stamp(); } } : null;
  if (block) window.addEventListener('input', window.__benchBlock, true);
  if (!window.__benchProbe) {
    window.__benchProbe = true;
    box.addEventListener('keydown', () => { window.__benchT0 = performance.now(); }, true);
    // Registered on the document in the bubbling phase: runs after the box's own handler.
    document.addEventListener('input', () => {
      const t0 = window.__benchT0;
      requestAnimationFrame(() => setTimeout(() => window.__benchTimes.push(performance.now() - t0), 0));
    });
    // (In the floor the event never gets here; the blocker above takes the time instead.)
  }`;

// Until the page has recorded `count` keystroke times (one async script, so no polling).
async function waitForTimes(driver, count) {
  return driver.executeAsyncScript(`
    const [count, done] = arguments;
    const check = () => (window.__benchTimes.length >= count ? done(true) : setTimeout(check, 5));
    check();`, count);
}

// Types "json" and four backspaces until `keystrokes` keys were typed. Every key waits for its
// own time to be recorded before the next is sent, so a slow redraw never overlaps the next
// keydown (which would restart the clock of the key still being drawn).
async function typeCycles(driver, keystrokes) {
  const box = await driver.findElement(By.id('searchInput'));
  const word = 'json';
  const keys = [...word, ...word.split('').map(() => Key.BACK_SPACE)];
  for (let typed = 0; typed < keystrokes; typed++) {
    await box.sendKeys(keys[typed % keys.length]);
    await waitForTimes(driver, typed + 1);
  }
  return driver.executeScript('return window.__benchTimes');
}

async function searchBench(prompts) {
  const app = await launchApp({ dataHome: dataHomeWith(prompts) });
  try {
    await waitForList(app.driver);
    await app.driver.manage().setTimeouts({ script: 600000 });
    // A keystroke at 10,000 prompts redraws up to 10,000 cards (seconds each): fewer of them.
    const n = Math.ceil((prompts >= 10000 ? KEYS_10000 : CALLS) / 8) * 8;
    progress(`search @${prompts}: ${n} keystrokes each for floor and figure`);
    await app.driver.executeScript(INSTALL_PROBE, true);
    const floor = await typeCycles(app.driver, n);
    progress('floor done');
    await app.driver.executeScript(INSTALL_PROBE, false);
    const cmd = await typeCycles(app.driver, n);
    figure(`search keystroke->redraw @${prompts} median`, median(cmd), median(floor));
    figure(`search keystroke->redraw @${prompts} p95`, quantile(cmd, 0.95), quantile(floor, 0.95));
    if (n !== CALLS) console.log(`  (${n} keystrokes each)`);
  } finally {
    await app.close();
  }
}

// --- start-up and memory
const CLK_TCK = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;
const bootTime = Number(/btime (\d+)/.exec(fs.readFileSync('/proc/stat', 'utf8'))[1]) * 1000;

function statOf(pid) {
  const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return { ppid: Number(fields[1]), start: Number(fields[19]) };
}
function startEpochMs(pid) { return bootTime + (statOf(pid).start * 1000) / CLK_TCK; }

// The newest process running the app binary below this node process (the harness starts it
// through WebKitWebDriver and does not tell its pid; other runs of the app are not ours).
function findAppPid() {
  const real = fs.realpathSync(bin);
  const stats = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try { stats.set(Number(entry), statOf(entry)); } catch { /* gone */ }
  }
  const ours = (pid) => {
    for (let p = pid, hops = 0; p > 1 && hops < 64; p = stats.get(p)?.ppid ?? 0, hops++) {
      if (p === process.pid) return true;
    }
    return false;
  };
  let best = null;
  for (const [pid, { start }] of stats) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) !== real || !ours(pid)) continue;
      if (!best || start > best.start) best = { pid, start };
    } catch { /* gone or not ours */ }
  }
  if (!best) throw new Error('the app process was not found');
  return best.pid;
}

// The app and every process below it (web, network and sandbox helpers).
function treeRssKiB(rootPid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const { ppid } = statOf(entry);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch { /* gone */ }
  }
  let total = 0, count = 0;
  const todo = [rootPid];
  while (todo.length) {
    const pid = todo.pop();
    try {
      const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (m) { total += Number(m[1]); count++; }
    } catch { /* gone */ }
    todo.push(...(children.get(pid) ?? []));
  }
  return { kib: total, processes: count };
}

// One launch: ms from the app's process start to (a) the page's DOMContentLoaded, the window
// showing the page with its list still empty, and (b) the first card in the DOM. The card time
// is taken inside the page by a MutationObserver when the harness returns before the cards are
// there, else from the page's own record of when loadPrompts drew (fallback: the first poll).
async function startOnce(prompts, measureMemory) {
  const app = await launchApp({ dataHome: dataHomeWith(prompts) });
  try {
    const pid = app.appPid ?? findAppPid();
    const started = startEpochMs(pid);
    const seen = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const origin = performance.timeOrigin;
      const dcl = origin + (performance.getEntriesByType('navigation')[0]?.domContentLoadedEventEnd
                            ?? (performance.timing.domContentLoadedEventEnd - origin));
      const card = () => document.querySelector('#promptList .prompt-card');
      if (card()) { done({ dcl, card: Date.now(), late: true }); return; }
      new MutationObserver((_, obs) => {
        if (card()) { obs.disconnect(); done({ dcl, card: origin + performance.now(), late: false }); }
      }).observe(document.getElementById('promptList'), { childList: true });`);
    let memory = null;
    if (measureMemory) {
      await new Promise((r) => setTimeout(r, 2000));  // let the start-up settle
      memory = treeRssKiB(pid);
    }
    return { toDcl: seen.dcl - started, toCard: seen.card - started, late: seen.late, memory };
  } finally {
    await app.close();
  }
}

// Every launch runs in a node process of its own (a second launch in one process was seen to
// stall on this machine); a launch that fails or hangs is retried once.
async function startBench() {
  const mem = {};
  for (const prompts of [8, 1000, 10000]) {
    const dcl = [], card = [];
    let late = 0;
    for (let i = 0; i < STARTS; i++) {
      const withMemory = i === STARTS - 1;
      let r = null;
      for (let attempt = 0; attempt < 2 && !r; attempt++) {
        progress(`start @${prompts}: launch ${i + 1}${attempt ? ' (retry)' : ''}`);
        const run = await runChild(['start-once', String(prompts), withMemory ? '1' : '0'], 180000, true);
        const line = run.stdout.split('\n').find((l) => l.startsWith('RESULT '));
        if (line) r = JSON.parse(line.slice(7));
        else console.log(`  start @${prompts} launch ${i + 1}: ${run.reason}${run.stderr ? `\n${run.stderr.trim()}` : ''}`);
      }
      if (!r) continue;
      dcl.push(r.toDcl); card.push(r.toCard); if (r.late) late++;
      if (r.memory) mem[prompts] = r.memory;
    }
    if (!card.length) { console.log(`process start->first card @${prompts}: no launch finished`); continue; }
    figure(`process start->first card @${prompts} median`, median(card), median(dcl));
    if (card.length !== STARTS) console.log(`  (${card.length} of ${STARTS} launches finished)`);
    if (late) console.log(`  (${late} of ${card.length} launches had the cards before the first look: upper bound)`);
  }
  const mib = (k) => `${(k / 1024).toFixed(1)} MiB`;
  if (!mem[8]) { console.log('resident memory: the 8-prompt launch did not finish'); return; }
  console.log(`resident memory @8: ${mib(mem[8].kib)} in ${mem[8].processes} processes`);
  for (const prompts of [1000, 10000]) {
    if (!mem[prompts]) { console.log(`resident memory @${prompts}: the launch did not finish`); continue; }
    figure(`resident memory @${prompts} (floor: @8)`, mem[prompts].kib, mem[8].kib, mib);
    console.log(`  (${mem[prompts].processes} processes)`);
  }
}

// Runs this script with `args` in a node process of its own, in a process group of its own so
// that a hang ends with everything it started (Xvfb, the driver, the app and its helpers).
// Resolves with { ok, stdout, stderr, reason }; stdout is passed through unless `capture`.
function runChild(args, timeoutMs, capture = false) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [fileURLToPath(import.meta.url), ...args], {
      detached: true,
      stdio: ['ignore', capture ? 'pipe' : 'inherit', capture ? 'pipe' : 'inherit'],
    });
    let stdout = '', stderr = '', timedOut = false;
    if (capture) {
      child.stdout.on('data', (c) => { stdout += c; });
      child.stderr.on('data', (c) => { stderr += c; process.stderr.write(process.env.BENCH_VERBOSE ? c : ''); });
    }
    const timer = setTimeout(() => {
      timedOut = true;
      try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
    }, timeoutMs);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      // Whatever the child left behind in its group (the app's helpers) goes with it.
      try { process.kill(-child.pid, 'SIGKILL'); } catch { /* none left */ }
      const reason = timedOut ? `timed out after ${timeoutMs / 1000} s` : `exit ${code ?? signal}`;
      resolve({ ok: !timedOut && code === 0, stdout, stderr, reason });
    });
  });
}

// Each scenario runs in a process of its own; without an argument the script runs them all in
// turn, each with a generous time limit.
const scenarios = {
  'invoke-8': [() => invokeBench(8), 600],
  'invoke-1000': [() => invokeBench(1000), 600],
  'search-1000': [() => searchBench(1000), 1200],
  'search-10000': [() => searchBench(10000), 2400],
  'start': [() => startBench(), 3600],
};
const [chosen, ...rest] = process.argv.slice(2);
let status = 0;
try {
  if (chosen === 'start-once') {
    const r = await startOnce(Number(rest[0]), rest[1] === '1');
    console.log(`RESULT ${JSON.stringify(r)}`);
  } else if (chosen) {
    if (!scenarios[chosen]) throw new Error(`unknown scenario ${chosen}`);
    await scenarios[chosen][0]();
  } else {
    console.log('== Window benchmarks (ratios to floors from this run) ==');
    for (const [name, [, seconds]] of Object.entries(scenarios)) {
      const run = await runChild([name], seconds * 1000);
      if (!run.ok) console.log(`${name}: failed (${run.reason})`);
    }
  }
} catch (error) {
  console.error(error?.stack ?? String(error));
  status = 1;
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
process.exit(status);
