// Benchmarks through the real window: the app started by WebKitWebDriver under Xvfb (the
// end-to-end harness), timings taken inside the page with performance.now().
//   QUILLCASE_BIN=build/src/app/quillcase node bench/window_bench.mjs
// Env: QUILLCASE_BENCH_LIBRARY_TOOL (the library writer, default beside the app's build),
//      BENCH_CALLS (round trips per figure, default 200), BENCH_STARTS (launches per start-up
//      figure, default 5).
import { execFileSync } from 'node:child_process';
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
const IDENTIFIER = 'com.norvelle.quillcase';
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quillcase-window-bench-'));

// Ends a launch. The harness removes its temp folder while the web process may still be
// writing its shader cache; that race is retried here instead of failing the run.
async function closeApp(app) {
  try {
    await app.close();
  } catch {
    await new Promise((r) => setTimeout(r, 500));
    fs.rmSync(app.tmpDir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
}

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
function figure(name, value, floor, unit = ms) {
  rows.push({ name, value, floor, unit });
  console.log(`${name.padEnd(46)} ${unit(value).padStart(12)}  floor ${unit(floor).padStart(12)}  ` +
              `ratio ${(value / floor).toFixed(2)}x${value / floor > 3 ? '  > 3x' : ''}`);
}

// Until the page has drawn its list (cards or the empty state).
async function waitForList(driver) {
  await driver.wait(async () => driver.executeScript(
    "const l = document.getElementById('promptList'); return !!l && l.children.length > 0;"),
    60000);
}

// `count` sequential invokes of `cmd`, timed inside the page; returns the durations in ms.
async function invokeTimes(driver, cmd, count) {
  return driver.executeAsyncScript(`
    const [cmd, count, done] = arguments;
    (async () => {
      const times = [];
      for (let i = 0; i < count; i++) {
        const t0 = performance.now();
        try { await window.__QUILLCASE__.invoke(cmd, {}); } catch (e) { /* a refusal is a reply */ }
        times.push(performance.now() - t0);
      }
      done(times);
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
    for (let block = 0; block < 4; block++) {
      progress(`block ${block}`);
      cmd.push(...await invokeTimes(app.driver, 'get_all_prompts', CALLS / 4));
      floor.push(...await invokeTimes(app.driver, 'nope', CALLS / 4));
    }
    figure(`invoke get_all_prompts @${prompts} median`, median(cmd), median(floor));
    figure(`invoke get_all_prompts @${prompts} p95`, quantile(cmd, 0.95), quantile(floor, 0.95));
  } finally {
    await closeApp(app);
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

async function typeCycles(driver, keystrokes) {
  const box = await driver.findElement(By.id('searchInput'));
  const word = 'json';
  let typed = 0;
  while (typed < keystrokes) {
    for (const ch of word) { await box.sendKeys(ch); typed++; }
    for (let i = 0; i < word.length; i++) { await box.sendKeys(Key.BACK_SPACE); typed++; }
  }
  await driver.wait(async () =>
    (await driver.executeScript('return window.__benchTimes.length')) >= typed, 60000);
  return driver.executeScript('return window.__benchTimes');
}

async function searchBench(prompts) {
  const app = await launchApp({ dataHome: dataHomeWith(prompts) });
  try {
    await waitForList(app.driver);
    await app.driver.manage().setTimeouts({ script: 600000 });
    const n = Math.ceil(CALLS / 8) * 8;
    await app.driver.executeScript(INSTALL_PROBE, true);
    const floor = await typeCycles(app.driver, n);
    await app.driver.executeScript(INSTALL_PROBE, false);
    const cmd = await typeCycles(app.driver, n);
    figure(`search keystroke->redraw @${prompts} median`, median(cmd), median(floor));
    figure(`search keystroke->redraw @${prompts} p95`, quantile(cmd, 0.95), quantile(floor, 0.95));
  } finally {
    await closeApp(app);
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

// The newest process running the app binary, when the harness does not tell its pid.
function findAppPid() {
  const real = fs.realpathSync(bin);
  let best = null;
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) !== real) continue;
      const start = statOf(entry).start;
      if (!best || start > best.start) best = { pid: Number(entry), start };
    } catch { /* gone or not ours */ }
  }
  return best?.pid;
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
    await closeApp(app);
  }
}

async function startBench() {
  const mem = {};
  for (const prompts of [8, 1000, 10000]) {
    const dcl = [], card = [];
    let late = 0;
    for (let i = 0; i < STARTS; i++) {
      const r = await startOnce(prompts, i === STARTS - 1);
      dcl.push(r.toDcl); card.push(r.toCard); if (r.late) late++;
      if (r.memory) mem[prompts] = r.memory;
    }
    figure(`process start->first card @${prompts} median`, median(card), median(dcl));
    if (late) console.log(`  (${late} of ${STARTS} launches had the cards before the first look: upper bound)`);
  }
  const mib = (k) => `${(k / 1024).toFixed(1)} MiB`;
  console.log(`resident memory @8: ${mib(mem[8].kib)} in ${mem[8].processes} processes`);
  for (const prompts of [1000, 10000]) {
    figure(`resident memory @${prompts} (floor: @8)`, mem[prompts].kib, mem[8].kib, mib);
  }
}

// Each scenario runs in a process of its own (one launch after another in a single process
// was seen to stall on this machine); without an argument the script runs them all in turn.
const scenarios = {
  'invoke-8': () => invokeBench(8),
  'invoke-1000': () => invokeBench(1000),
  'search-1000': () => searchBench(1000),
  'search-10000': () => searchBench(10000),
  'start': () => startBench(),
};
const chosen = process.argv[2];
try {
  if (chosen) {
    await scenarios[chosen]();
  } else {
    console.log('== Window benchmarks (ratios to floors from this run) ==');
    const { spawnSync } = await import('node:child_process');
    for (const name of Object.keys(scenarios)) {
      const run = spawnSync(process.execPath, [fileURLToPath(import.meta.url), name],
                            { stdio: 'inherit', timeout: 600000 });
      if (run.status !== 0) console.log(`${name}: failed (${run.error?.message ?? `exit ${run.status}`})`);
    }
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
process.exit(0);
