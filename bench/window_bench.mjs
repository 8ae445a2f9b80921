// Benchmarks through the real window: the app started by WebKitWebDriver under Xvfb (the
// end-to-end harness), timings taken inside the page with performance.now().
//   QUILLCASE_BIN=build/src/app/quillcase node bench/window_bench.mjs [scenario]
// Env: QUILLCASE_BENCH_LIBRARY_TOOL (the library writer, default beside the app's build),
//      QUILLCASE_ENGINE_FLOOR (the engine's floor program, default beside the app's build),
//      QUILLCASE_TRANSFER_FLOOR (the export and import floors, default beside the app's build),
//      BENCH_CALLS (round trips and keystrokes per figure, default 200), BENCH_KEYS_10000
//      (keystrokes per figure at 10,000 prompts, default 48), BENCH_SWITCHES (view switches
//      per figure, default 24), BENCH_STARTS (launches per start-up figure, default 5),
//      BENCH_TRANSFERS (exports and imports per figure, default 3), BENCH_VERBOSE=1 (progress
//      lines on stderr).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const { launchApp } = await import(path.join(root, 'tests/e2e/harness.mjs'));
const pageHelpers = await import(path.join(root, 'tests/e2e/page_helpers.mjs'));
const { By, Key } = await import('selenium-webdriver');

const bin = process.env.QUILLCASE_BIN;
if (!bin) throw new Error('QUILLCASE_BIN must name the built app');
const tool = process.env.QUILLCASE_BENCH_LIBRARY_TOOL ??
  path.join(path.dirname(path.dirname(path.dirname(bin))), 'bench', 'quillcase_bench_library');
const floorBin = process.env.QUILLCASE_ENGINE_FLOOR ??
  path.join(path.dirname(path.dirname(path.dirname(bin))), 'bench', 'quillcase_engine_floor');
const transferFloorBin = process.env.QUILLCASE_TRANSFER_FLOOR ??
  path.join(path.dirname(path.dirname(path.dirname(bin))), 'bench', 'quillcase_transfer_floor');
const FLOOR_URL = 'floor://page/index.html';
const CALLS = Number(process.env.BENCH_CALLS ?? 200);
const STARTS = Number(process.env.BENCH_STARTS ?? 5);
const KEYS_10000 = Number(process.env.BENCH_KEYS_10000 ?? 48);
const TRANSFERS = Number(process.env.BENCH_TRANSFERS ?? 3);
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

// Until the page has drawn its whole list: `count` cards (a load may add the cards after the
// first ones).
async function waitForList(driver, count) {
  await driver.wait(async () => driver.executeScript(
    "const l = document.getElementById('promptList'); return !!l && l.querySelectorAll('.prompt-card').length >= arguments[0];",
    count), 180000, 'the list was not drawn');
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
    await waitForList(app.driver, prompts);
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
  window.__benchCards = [];
  if (window.__benchBlock) window.removeEventListener('input', window.__benchBlock, true);
  // Records the key's time and the number of cards on the first frame after its input.
  window.__benchStamp = () => {
    const t0 = window.__benchT0;
    requestAnimationFrame(() => setTimeout(() => {
      window.__benchTimes.push(performance.now() - t0);
      window.__benchCards.push(document.querySelectorAll('#promptList .prompt-card').length);
    }, 0));
  };
  window.__benchBlock = block ? (e) => { if (e.target === box) { e.stopImmediatePropagation(); window.__benchStamp(); } } : null;
  if (block) window.addEventListener('input', window.__benchBlock, true);
  if (!window.__benchProbe) {
    window.__benchProbe = true;
    box.addEventListener('keydown', () => { window.__benchT0 = performance.now(); }, true);
    // Registered on the document in the bubbling phase: runs after the box's own handler.
    // (In the floor the event never gets here; the blocker above takes the time instead.)
    document.addEventListener('input', () => window.__benchStamp());
  }`;

// Until the page has recorded `count` keystroke times (one async script, so no polling).
async function waitForTimes(driver, count) {
  return driver.executeAsyncScript(`
    const [count, done] = arguments;
    const check = () => (window.__benchTimes.length >= count ? done(true) : setTimeout(check, 5));
    check();`, count);
}

// The words typed into the search box, each letter by letter and then erased again. Most of
// their keystrokes change the result: the digits narrow the numbered names ("#4721") step by
// step, the letters the contents and tags, and the last backspace of a word brings back the
// whole library.
const WORDS = ['4721', 'review', '386', 'ux', '1207', 'email', '59', 'sql'];
const SEARCH_KEYS = WORDS.flatMap((w) => [...w, ...[...w].map(() => Key.BACK_SPACE)]);

// Types the keys of SEARCH_KEYS in turn until `keystrokes` keys were typed. Every key waits for
// its own time to be recorded before the next is sent, so a slow redraw never overlaps the
// next keydown (which would restart the clock of the key still being drawn). Returns the times
// and the list's number of cards after each key.
async function typeKeys(driver, keystrokes) {
  const box = await driver.findElement(By.id('searchInput'));
  for (let typed = 0; typed < keystrokes; typed++) {
    await box.sendKeys(SEARCH_KEYS[typed % SEARCH_KEYS.length]);
    await waitForTimes(driver, typed + 1);
  }
  return driver.executeScript('return [window.__benchTimes, window.__benchCards]');
}

async function searchBench(prompts) {
  const app = await launchApp({ dataHome: dataHomeWith(prompts) });
  try {
    await waitForList(app.driver, prompts);
    await app.driver.manage().setTimeouts({ script: 600000 });
    const n = prompts >= 10000 ? KEYS_10000 : CALLS;
    progress(`search @${prompts}: ${n} keystrokes each for floor and figure`);
    await app.driver.executeScript(INSTALL_PROBE, true);
    const [floor] = await typeKeys(app.driver, n);
    progress('floor done');
    // The floor may leave text in the box while the list still shows every card: empty the box
    // without an event, so both runs type the same texts over the same list.
    await app.driver.executeScript("document.getElementById('searchInput').value = ''");
    await app.driver.executeScript(INSTALL_PROBE, false);
    const [cmd, cards] = await typeKeys(app.driver, n);
    const total = await app.driver.executeScript("return document.querySelectorAll('#promptList .prompt-card').length");
    let changed = 0;
    for (let i = 0; i < cards.length; i++) if (cards[i] !== (i === 0 ? total : cards[i - 1])) changed++;
    figure(`search keystroke->redraw @${prompts} median`, median(cmd), median(floor));
    figure(`search keystroke->redraw @${prompts} p95`, quantile(cmd, 0.95), quantile(floor, 0.95));
    console.log(`  (${n} keystrokes each; ${changed} of them changed the number of cards)`);
  } finally {
    await app.close();
  }
}

// --- view switch and category click
// Each click is timed from its mousedown (capture listener on window) to the first frame after
// the page's click handler ran (a requestAnimationFrame queued from a capture click listener on
// the window, then one task). The floor is the same clicks with the page's handler held back.
const INSTALL_CLICK_PROBE = `
  const [block, selector] = arguments;
  window.__benchTimes = [];
  window.__benchCards = [];
  const hit = (e) => e.target instanceof Element && e.target.closest(selector);
  const stamp = () => {
    const t0 = window.__benchT0;
    requestAnimationFrame(() => setTimeout(() => {
      window.__benchTimes.push(performance.now() - t0);
      window.__benchCards.push(document.getElementById('promptList').childElementCount);
    }, 0));
  };
  for (const [type, fn, capture] of window.__benchClickListeners ?? []) window.removeEventListener(type, fn, capture);
  const listeners = [
    ['mousedown', (e) => { if (hit(e)) window.__benchT0 = performance.now(); }, true],
    // Both in the capture phase: the page's handler may replace the element clicked (the view
    // button swaps its icon), which then no longer lies inside the selector when the event
    // bubbles up. The frame queued here still comes after the handler has run.
    block ? ['click', (e) => { if (hit(e)) { e.stopImmediatePropagation(); stamp(); } }, true]
          : ['click', (e) => { if (hit(e)) stamp(); }, true],
  ];
  for (const [type, fn, capture] of listeners) window.addEventListener(type, fn, capture);
  window.__benchClickListeners = listeners;`;

// Clicks the elements of `selectors` in turn, `count` clicks, each after the previous one's
// time was recorded.
async function clickInTurn(driver, selectors, count) {
  for (let i = 0; i < count; i++) {
    await driver.findElement(By.css(selectors[i % selectors.length])).click();
    await waitForTimes(driver, i + 1);
  }
  return driver.executeScript('return window.__benchTimes');
}

const CATEGORY_CLICKS = ['work', 'business', 'tools', 'language', 'office', 'general', 'writing', 'programming',
  'emotion', 'education', 'creative', 'academic', 'design', 'tech', 'entertainment', 'featured', 'all']
  .map((key) => `.nav-item[data-category="${key}"]`);

async function switchBench(prompts) {
  const app = await launchApp({ dataHome: dataHomeWith(prompts) });
  try {
    await waitForList(app.driver, prompts);
    await app.driver.manage().setTimeouts({ script: 600000 });
    // An even number of view switches (back to the grid), every sidebar entry twice.
    const views = Math.ceil(Number(process.env.BENCH_SWITCHES ?? 24) / 2) * 2;
    const categories = 2 * CATEGORY_CLICKS.length;
    progress(`switch @${prompts}: ${views} view switches, ${categories} category clicks`);
    const run = async (selectors, count, block) => {
      await app.driver.executeScript(INSTALL_CLICK_PROBE, block, selectors.join(', '));
      return clickInTurn(app.driver, selectors, count);
    };
    const viewFloor = await run(['#viewToggle'], views, true);
    const view = await run(['#viewToggle'], views, false);
    figure(`view switch->redraw @${prompts} median`, median(view), median(viewFloor));
    figure(`view switch->redraw @${prompts} p95`, quantile(view, 0.95), quantile(viewFloor, 0.95));
    progress('views done');
    const categoryFloor = await run(CATEGORY_CLICKS, categories, true);
    const category = await run(CATEGORY_CLICKS, categories, false);
    figure(`category click->redraw @${prompts} median`, median(category), median(categoryFloor));
    figure(`category click->redraw @${prompts} p95`, quantile(category, 0.95), quantile(categoryFloor, 0.95));
    console.log(`  (${views} view switches, ${categories} category clicks)`);
  } finally {
    await app.close();
  }
}

// --- export and import of the whole library
// Export: from the Return that answers the real save dialog (xdotool, as the end-to-end test
// answers it) to the first frame after the page shows its notice; import: from the mousedown on
// the question's OK button to the first frame after the success notice. The floors are the
// commands alone (quillcase_transfer_floor: export_data_to_file then export_data, or import_data
// of the same document, each a whole dispatch_command run inline), run on the same library
// before the app starts and after it ends. Memory: the app's process tree sampled every 20 ms
// from the answer to the notice, against the tree after start with the list drawn.

// One "RESULT {...}" line of the floor program (none for `document`).
function transferFloor(...args) {
  const out = execFileSync(transferFloorBin, args, { maxBuffer: 1 << 20 }).toString();
  const line = out.split('\n').find((l) => l.startsWith('RESULT '));
  return line ? JSON.parse(line.slice(7)) : null;
}

// Records, in the page, when a notice whose text starts with `prefix` is added and when the first
// frame after it is done (window.__benchNotice).
const WATCH_NOTICE = `
  const [prefix] = arguments;
  window.__benchNotice = {};
  window.__benchNoticeWatch?.disconnect();
  window.__benchNoticeWatch = new MutationObserver((records, observer) => {
    for (const r of records) for (const n of r.addedNodes) {
      if (!(n instanceof Element) || !n.classList.contains('notification')) continue;
      window.__benchNotice.text = n.textContent;
      if (!n.textContent.startsWith(prefix)) continue;
      window.__benchNotice.shown = Date.now();
      requestAnimationFrame(() => setTimeout(() => { window.__benchNotice.painted = Date.now(); }, 0));
      observer.disconnect();
      return;
    }
  });
  window.__benchNoticeWatch.observe(document.body, { childList: true, subtree: true });`;

// Samples the tree's resident memory every 20 ms until stopped; returns the peak.
function memorySampler(pid) {
  let peak = treeRssKiB(pid);
  const timer = setInterval(() => {
    const now = treeRssKiB(pid);
    if (now.kib > peak.kib) peak = now;
  }, 20);
  return { stop() { clearInterval(timer); const last = treeRssKiB(pid); return last.kib > peak.kib ? last : peak; } };
}

// Until the page's notice is painted; fails on a notice of another kind (a failure).
async function waitNoticePainted(driver) {
  const deadline = Date.now() + 600000;
  for (;;) {
    const seen = await driver.executeScript('return window.__benchNotice');
    if (seen.painted) return seen;
    if (seen.text && !seen.shown) throw new Error(`the page said: ${seen.text}`);
    if (Date.now() > deadline) throw new Error('no notice');
    await new Promise((r) => setTimeout(r, 20));
  }
}

async function openMenuItem(driver, id) {
  await driver.executeScript('window.scrollTo(0, 0)');
  await pageHelpers.hover(driver, await driver.findElement(By.css('.dropdown-toggle')));
  await pageHelpers.waitOpaque(driver, '.dropdown-menu');
  await (await driver.findElement(By.id(id))).click();
}

// The time figure is the median of the runs; memory is given for the first run (the one
// operation after start) and for the highest of all runs (garbage of the earlier runs that the
// web engine has not collected yet counts there too).
function printTransfer(what, prompts, times, floors, base, peaks) {
  figure(`${what} OK->notice @${prompts} median`, median(times), median(floors));
  console.log(`  (${times.length} runs: ${times.map((t) => t.toFixed(0)).join(', ')} ms; floor runs ${floors.map((t) => t.toFixed(0)).join(', ')} ms)`);
  const peak = peaks.reduce((a, b) => (b.kib > a.kib ? b : a));
  figure(`peak memory ${what} @${prompts} first run`, peaks[0].kib, base.kib, mib);
  figure(`peak memory ${what} @${prompts} any run`, peak.kib, base.kib, mib);
  console.log(`  (floor: the tree after start; peaks of the runs: ${peaks.map((p) => mib(p.kib)).join(', ')})`);
  console.log(`  (after start: ${breakdown(base)}; highest: ${breakdown(peak)})`);
}

async function exportBench(prompts) {
  const home = dataHomeWith(prompts);
  const floorRun = () => { const f = transferFloor('export', home, String(TRANSFERS)); return f.file.map((t, i) => t + f.data[i]); };
  const floors = floorRun();
  const app = await launchApp({ dataHome: home });
  const times = [], peaks = [], dialogOpen = [];
  let base;
  try {
    await waitForList(app.driver, prompts);
    await app.driver.manage().setTimeouts({ script: 600000 });
    await new Promise((r) => setTimeout(r, 2000));
    const pid = findAppPid();
    base = treeRssKiB(pid);
    for (let i = 0; i < TRANSFERS; i++) {
      progress(`export @${prompts}: run ${i + 1}`);
      const target = path.join(work, `export-${prompts}-${i}.json`);
      await app.driver.executeScript(WATCH_NOTICE, '成功导出');
      const before = pageHelpers.visibleWindows();
      await openMenuItem(app.driver, 'exportBtn');
      const dialog = await pageHelpers.waitNewWindow(before, 'the save dialog', 60000);
      pageHelpers.xdotool('windowfocus', '--sync', dialog);
      pageHelpers.xdotool('key', '--clearmodifiers', 'ctrl+a');
      pageHelpers.xdotool('type', '--delay', '20', target);
      // Let the dialog take the typed text before the clock starts.
      await new Promise((r) => setTimeout(r, 500));
      dialogOpen.push(treeRssKiB(pid));
      const sampler = memorySampler(pid);
      const t0 = Date.now();
      pageHelpers.xdotool('key', '--clearmodifiers', 'Return');
      const seen = await waitNoticePainted(app.driver);
      peaks.push(sampler.stop());
      times.push(seen.painted - t0);
      if (!seen.text.includes(`${prompts} 个提示词`)) throw new Error(`export notice: ${seen.text}`);
      JSON.parse(fs.readFileSync(target, 'utf8'));
      fs.rmSync(target);
      // Until the notice has gone (three seconds), so each run starts from the same page.
      await pageHelpers.waitUntil(async () => (await app.driver.executeScript("return document.querySelectorAll('.notification').length")) === 0, 'the notice to go', 60000, 100);
    }
  } finally {
    await app.close();
  }
  floors.push(...floorRun());
  printTransfer('export', prompts, times, floors, base, peaks);
  console.log(`  (with the save dialog open, before the answer: ${dialogOpen.map((m) => mib(m.kib)).join(', ')}; last: ${breakdown(dialogOpen.at(-1))})`);
}

// The page's file input, kept reachable so that WebDriver can hand it the path (under
// automation WebKit answers the file chooser itself with the files WebDriver gives the input).
const KEEP_FILE_INPUT = `
  if (!window.__benchFileHook) {
    window.__benchFileHook = true;
    const click = HTMLInputElement.prototype.click;
    HTMLInputElement.prototype.click = function () {
      if (this.type === 'file') { this.classList.add('bench-file-input'); this.style.display = 'none'; document.body.append(this); }
      return click.call(this);
    };
  }
  document.querySelectorAll('.bench-file-input').forEach((e) => e.remove());`;

async function importBench(prompts) {
  const home = dataHomeWith(prompts);
  const doc = path.join(work, `import-${prompts}.json`);
  transferFloor('document', home, doc);
  const fromText = [];
  const floorRun = () => {
    const f = transferFloor('import', home, doc, String(TRANSFERS));
    fromText.push(...f.from_text);
    return f.import;
  };
  const floors = floorRun();
  const app = await launchApp({ dataHome: home });
  const times = [], peaks = [];
  let base;
  try {
    await waitForList(app.driver, prompts);
    await app.driver.manage().setTimeouts({ script: 600000 });
    await new Promise((r) => setTimeout(r, 2000));
    const pid = findAppPid();
    base = treeRssKiB(pid);
    for (let i = 0; i < TRANSFERS; i++) {
      progress(`import @${prompts}: run ${i + 1}`);
      await app.driver.executeScript(KEEP_FILE_INPUT);
      await openMenuItem(app.driver, 'importBtn');
      const input = await pageHelpers.waitUntil(async () => (await app.driver.findElements(By.css('input.bench-file-input')))[0], 'the file input', 60000);
      await input.sendKeys(doc);
      await pageHelpers.waitUntil(() => app.driver.executeScript("const m = document.querySelector('.confirm-message'); return m && m.textContent.includes(arguments[0])", `${prompts} 个提示词`), 'the question', 600000, 50);
      await pageHelpers.waitOpaque(app.driver, '.confirm-message');
      await app.driver.executeScript(WATCH_NOTICE, '导入成功');
      await app.driver.executeScript("document.getElementById('confirmOk').addEventListener('mousedown', () => { window.__benchNotice.down = Date.now(); }, { capture: true, once: true })");
      const sampler = memorySampler(pid);
      await (await app.driver.findElement(By.id('confirmOk'))).click();
      const seen = await waitNoticePainted(app.driver);
      peaks.push(sampler.stop());
      times.push(seen.painted - seen.down);
      await waitForList(app.driver, prompts);
      await pageHelpers.waitUntil(async () => (await app.driver.executeScript("return document.querySelectorAll('.notification').length")) === 0, 'the notice to go', 60000, 100);
    }
  } finally {
    await app.close();
  }
  floors.push(...floorRun());
  printTransfer('import', prompts, times, floors, base, peaks);
  console.log(`  (import_data alone from the argument text as the page writes it: median ${ms(median(fromText))})`);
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
function findAppPid(binary = bin) {
  const real = fs.realpathSync(binary);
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

// The app and every process below it (web, network and sandbox helpers), with each process's
// name and share.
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
  const parts = [];
  const todo = [rootPid];
  while (todo.length) {
    const pid = todo.pop();
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      const m = /VmRSS:\s+(\d+) kB/.exec(status);
      if (m) {
        total += Number(m[1]); count++;
        parts.push({ name: /Name:\s+(\S+)/.exec(status)?.[1] ?? '?', kib: Number(m[1]) });
      }
    } catch { /* gone */ }
    todo.push(...(children.get(pid) ?? []));
  }
  return { kib: total, processes: count, parts };
}

// "name 12.3" for each process, largest first (MiB).
const breakdown = (memory) =>
  [...memory.parts].sort((a, b) => b.kib - a.kib).map((p) => `${p.name} ${(p.kib / 1024).toFixed(1)}`).join(', ');

// One launch: ms from the app's process start to (a) the page's DOMContentLoaded, the window
// showing the page with its list still empty, and (b) the first frame after the first card is
// in the DOM. The card time is taken inside the page (a MutationObserver, then a
// requestAnimationFrame callback and one task) when the harness returns before the cards are
// there, else at the first look (an upper bound). With `floor`, the engine's floor program is
// launched instead and only (a) is taken.
async function startOnce(prompts, measureMemory, floorKind = '') {
  const floor = floorKind !== '';
  const app = floor
    ? await launchApp({ binary: floorBin, url: FLOOR_URL,
                        env: floorKind === 'floor-sandbox' ? { QUILLCASE_FLOOR_SANDBOX: '1' } : {} })
    : await launchApp({ dataHome: dataHomeWith(prompts) });
  try {
    const pid = findAppPid(floor ? floorBin : bin);
    const started = startEpochMs(pid);
    await app.driver.manage().setTimeouts({ script: 170000 });
    const seen = await app.driver.executeAsyncScript(`
      const [floor, done] = arguments;
      const origin = performance.timeOrigin;
      const dcl = origin + (performance.getEntriesByType('navigation')[0]?.domContentLoadedEventEnd
                            ?? (performance.timing.domContentLoadedEventEnd - origin));
      if (floor) { done({ dcl, card: dcl, late: false }); return; }
      const card = () => document.querySelector('#promptList .prompt-card');
      if (card()) { done({ dcl, card: Date.now(), late: true }); return; }
      new MutationObserver((_, obs) => {
        if (!card()) return;
        obs.disconnect();
        requestAnimationFrame(() => setTimeout(() => done({ dcl, card: origin + performance.now(), late: false }), 0));
      }).observe(document.getElementById('promptList'), { childList: true });`, floor);
    let memory = null;
    if (measureMemory) {
      // Until the list holds every card (a load may add the cards after the first ones), then
      // let the start-up settle.
      if (!floor) {
        await app.driver.executeAsyncScript(`
          const [count, done] = arguments;
          const check = () => document.querySelectorAll('#promptList .prompt-card').length >= count ? done() : setTimeout(check, 50);
          check();`, prompts);
      }
      await new Promise((r) => setTimeout(r, 2000));
      memory = treeRssKiB(pid);
    }
    return { toDcl: seen.dcl - started, toCard: seen.card - started, late: seen.late, memory };
  } finally {
    await app.close();
  }
}

// One launch in a node process of its own (a second launch in one process was seen to stall
// on this machine), retried once when it fails or hangs; null when both tries failed.
async function launchInChild(args, what) {
  for (let attempt = 0; attempt < 2; attempt++) {
    progress(`${what}${attempt ? ' (retry)' : ''}`);
    const run = await runChild(['start-once', ...args], 180000, true);
    const line = run.stdout.split('\n').find((l) => l.startsWith('RESULT '));
    if (line) return JSON.parse(line.slice(7));
    console.log(`  ${what}: ${run.reason}${run.stderr ? `\n${run.stderr.trim()}` : ''}`);
  }
  return null;
}

const mib = (k) => `${(k / 1024).toFixed(1)} MiB`;

async function startBench() {
  const mem = {};
  for (const prompts of [8, 1000, 10000]) {
    const dcl = [], card = [];
    let late = 0;
    for (let i = 0; i < STARTS; i++) {
      const withMemory = i === STARTS - 1;
      const r = await launchInChild([String(prompts), withMemory ? '1' : '0'], `start @${prompts}: launch ${i + 1}`);
      if (!r) continue;
      dcl.push(r.toDcl); card.push(r.toCard); if (r.late) late++;
      if (r.memory) mem[prompts] = r.memory;
    }
    if (!card.length) { console.log(`process start->first card @${prompts}: no launch finished`); continue; }
    figure(`process start->first card @${prompts} median`, median(card), median(dcl));
    if (card.length !== STARTS) console.log(`  (${card.length} of ${STARTS} launches finished)`);
    if (late) console.log(`  (${late} of ${card.length} launches had the cards before the first look: upper bound)`);
  }
  if (!mem[8]) { console.log('resident memory: the 8-prompt launch did not finish'); return; }
  console.log(`resident memory @8: ${mib(mem[8].kib)} in ${mem[8].processes} processes (${breakdown(mem[8])})`);
  for (const prompts of [1000, 10000]) {
    if (!mem[prompts]) { console.log(`resident memory @${prompts}: the launch did not finish`); continue; }
    figure(`resident memory @${prompts} (floor: @8)`, mem[prompts].kib, mem[8].kib, mib);
    console.log(`  (${breakdown(mem[prompts])})`);
  }
}

// The app with 8 prompts against the engine's floor program, launched in turn: start to
// DOMContentLoaded and resident memory (2 s after the first card, or after DOMContentLoaded
// for the floor, in the last launch of each). The floor with the web process sandbox on (as
// the app has it) tells the sandbox's share.
async function engineBench() {
  if (!fs.existsSync(floorBin)) { console.log(`engine floor: ${floorBin} was not built`); return; }
  const kinds = { app: [], floor: ['floor'], sandboxed: ['floor-sandbox'] };
  const seen = Object.fromEntries(Object.keys(kinds).map((k) => [k, { dcl: [], mem: null }]));
  for (let i = 0; i < STARTS; i++) {
    const withMemory = i === STARTS - 1 ? '1' : '0';
    for (const [kind, extra] of Object.entries(kinds)) {
      const r = await launchInChild(['8', withMemory, ...extra], `engine: ${kind} launch ${i + 1}`);
      if (r) { seen[kind].dcl.push(r.toDcl); if (r.memory) seen[kind].mem = r.memory; }
    }
  }
  const { app, floor, sandboxed } = seen;
  if (!app.dcl.length || !floor.dcl.length) { console.log('engine floor: no launch finished'); return; }
  figure('process start->DOMContentLoaded @8 median', median(app.dcl), median(floor.dcl));
  if (sandboxed.dcl.length) figure('  engine floor with the sandbox (floor: engine)', median(sandboxed.dcl), median(floor.dcl));
  if (app.mem && floor.mem) {
    figure('resident memory @8 (floor: engine)', app.mem.kib, floor.mem.kib, mib);
    if (sandboxed.mem) figure('  engine floor with the sandbox (floor: engine)', sandboxed.mem.kib, floor.mem.kib, mib);
    console.log(`  (app: ${breakdown(app.mem)})`);
    console.log(`  (engine floor: ${breakdown(floor.mem)})`);
  }
  console.log(`  (floor: ${path.basename(floorBin)}, an empty page from a custom scheme in a bare window)`);
  const grid = await runChild(['grid-floor'], 300000, true);
  const line = grid.stdout.split('\n').find((l) => l.startsWith('RESULT '));
  if (!line) { console.log(`engine grid: ${grid.reason}`); return; }
  const g = JSON.parse(line.slice(7));
  console.log(`engine: a grid of 10,000 empty boxes laid out like the list, change to the next frame, median of ${g.runs}:`);
  console.log(`  column switch ${ms(g.toggle)}, one box out ${ms(g.remove)}, one box back ${ms(g.insert)}`);
}

// In the floor program's empty page: 10,000 empty boxes in a grid laid out like the list
// (columns of at least 350px, gap and box padding as the cards'), each change timed from the
// script's change to the first frame after it.
async function gridFloor() {
  const app = await launchApp({ binary: floorBin, url: FLOOR_URL });
  try {
    await app.driver.manage().setTimeouts({ script: 300000 });
    const runs = 9;
    const r = await app.driver.executeAsyncScript(`
      const [runs, done] = arguments;
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const style = document.createElement('style');
      style.textContent = '.g{display:grid;grid-template-columns:repeat(auto-fill,minmax(350px,1fr));gap:24px;padding:32px}' +
        '.g.l{grid-template-columns:1fr}.c{border:1px solid #ddd;border-radius:16px;padding:24px;min-height:200px}';
      document.head.append(style);
      const list = document.createElement('div');
      list.className = 'g';
      for (let i = 0; i < 10000; i++) { const c = document.createElement('div'); c.className = 'c'; list.append(c); }
      document.body.append(list);
      (async () => {
        await frame(); await frame();
        const time = async (fn) => { await frame(); const t0 = performance.now(); fn(); await frame(); return performance.now() - t0; };
        const toggle = [], remove = [], insert = [];
        for (let i = 0; i < runs; i++) {
          toggle.push(await time(() => list.classList.toggle('l')));
          const box = list.children[10 + i];
          const next = box.nextSibling;
          remove.push(await time(() => box.remove()));
          insert.push(await time(() => list.insertBefore(box, next)));
        }
        const med = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];
        done({ runs, toggle: med(toggle), remove: med(remove), insert: med(insert) });
      })();`, runs);
    console.log(`RESULT ${JSON.stringify(r)}`);
  } finally {
    await app.close();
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
  'switch-10000': [() => switchBench(10000), 1800],
  'export-10000': [() => exportBench(10000), 1200],
  'import-10000': [() => importBench(10000), 1200],
  'start': [() => startBench(), 3600],
  'engine': [() => engineBench(), 1800],
};
const [chosen, ...rest] = process.argv.slice(2);
let status = 0;
try {
  if (chosen === 'grid-floor') {
    await gridFloor();
  } else if (chosen === 'start-once') {
    const r = await startOnce(Number(rest[0]), rest[1] === '1', rest[2] ?? '');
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
