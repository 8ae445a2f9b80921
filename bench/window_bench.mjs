// Benchmarks through the real window: the app started by WebKitWebDriver under Xvfb (the
// end-to-end harness), timings taken inside the page with performance.now().
//   QUILLCASE_BIN=build/src/app/quillcase node bench/window_bench.mjs [scenario]
// Env: QUILLCASE_BENCH_LIBRARY_TOOL (the library writer, default beside the app's build),
//      QUILLCASE_ENGINE_FLOOR (the engine's floor program, default beside the app's build),
//      QUILLCASE_TRANSFER_FLOOR (the export and import floors, default beside the app's build),
//      BENCH_CALLS (round trips and keystrokes per figure, default 200), BENCH_KEYS_10000
//      (keystrokes per figure at 10,000 prompts, default 48), BENCH_SWITCHES (view switches
//      per figure, default 24), BENCH_STARTS (launches per start-up figure, default 5),
//      BENCH_CHANGES (rounds of pin, unpin, edit, delete and create, default 5),
//      BENCH_TRANSFERS (exports and imports per figure, default 3), BENCH_VERBOSE=1 (progress
//      lines on stderr).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const { launchApp, display } = await import(path.join(root, 'tests/e2e/harness.mjs'));
const pageHelpers = await import(path.join(root, 'tests/e2e/page_helpers.mjs'));
const { By, Key } = await import('selenium-webdriver');

const bin = process.env.QUILLCASE_BIN;
if (!bin) throw new Error('QUILLCASE_BIN must name the built app');
const tool =
  process.env.QUILLCASE_BENCH_LIBRARY_TOOL ?? path.join(path.dirname(path.dirname(path.dirname(bin))), 'bench', 'quillcase_bench_library');
const floorBin =
  process.env.QUILLCASE_ENGINE_FLOOR ?? path.join(path.dirname(path.dirname(path.dirname(bin))), 'bench', 'quillcase_engine_floor');
const transferFloorBin =
  process.env.QUILLCASE_TRANSFER_FLOOR ?? path.join(path.dirname(path.dirname(path.dirname(bin))), 'bench', 'quillcase_transfer_floor');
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
const progress = (text) => {
  if (process.env.BENCH_VERBOSE) console.error(`[${new Date().toISOString()}] ${text}`);
};
// A floor under the page clock's 1 ms step reads 0: its ratio is then taken to 1 ms (marked
// ">="), an upper bound of the floor and so a lower bound of the ratio.
function figure(name, value, floor, unit = ms) {
  rows.push({ name, value, floor, unit });
  const clamped = unit === ms && floor === 0;
  const ratio = value / (clamped ? 1 : floor);
  console.log(
    `${name.padEnd(46)} ${unit(value).padStart(12)}  floor ${unit(floor).padStart(12)}  ` +
      `ratio ${clamped ? '>=' : ''}${ratio.toFixed(2)}x${ratio > 3 ? '  > 3x' : ''}`,
  );
}

// Until the page has drawn its whole list: `count` cards (a load may add the cards after the
// first ones).
async function waitForList(driver, count) {
  await driver.wait(
    async () =>
      driver.executeScript(
        "const l = document.getElementById('promptList'); return !!l && l.querySelectorAll('.prompt-card').length >= arguments[0];",
        count,
      ),
    180000,
    'the list was not drawn',
  );
}

// `count` sequential invokes of `cmd`, timed inside the page; returns the durations in ms and
// the whole block's time (whose mean is finer than the clock's 1 ms steps).
async function invokeTimes(driver, cmd, count) {
  return driver.executeAsyncScript(
    `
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
    })();`,
    cmd,
    count,
  );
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
    const cmd = [],
      floor = [];
    let cmdTotal = 0,
      floorTotal = 0;
    for (let block = 0; block < 4; block++) {
      progress(`block ${block}`);
      const c = await invokeTimes(app.driver, 'get_all_prompts', CALLS / 4);
      const f = await invokeTimes(app.driver, 'nope', CALLS / 4);
      cmd.push(...c.times);
      floor.push(...f.times);
      cmdTotal += c.total;
      floorTotal += f.total;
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
  return driver.executeAsyncScript(
    `
    const [count, done] = arguments;
    const check = () => (window.__benchTimes.length >= count ? done(true) : setTimeout(check, 5));
    check();`,
    count,
  );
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

const CATEGORY_CLICKS = [
  'work',
  'business',
  'tools',
  'language',
  'office',
  'general',
  'writing',
  'programming',
  'emotion',
  'education',
  'creative',
  'academic',
  'design',
  'tech',
  'entertainment',
  'featured',
  'all',
].map((key) => `.nav-item[data-category="${key}"]`);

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
  return {
    stop() {
      clearInterval(timer);
      const last = treeRssKiB(pid);
      return last.kib > peak.kib ? last : peak;
    },
  };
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

// Launches the app on `home`, waits for its whole list and a settled start, then runs
// `once(app, pid, i)` TRANSFERS times; returns the process tree's memory after the start.
async function transferRuns(what, home, prompts, once) {
  const app = await launchApp({ dataHome: home });
  try {
    await waitForList(app.driver, prompts);
    await app.driver.manage().setTimeouts({ script: 600000 });
    await new Promise((r) => setTimeout(r, 2000));
    const pid = findAppPid();
    const base = treeRssKiB(pid);
    for (let i = 0; i < TRANSFERS; i++) {
      progress(`${what} @${prompts}: run ${i + 1}`);
      await once(app, pid, i);
    }
    return base;
  } finally {
    await app.close();
  }
}

// The time figure is the median of the runs; memory is given for the first run (the one
// operation after start) and for the highest of all runs (garbage of the earlier runs that the
// web engine has not collected yet counts there too).
function printTransfer(what, prompts, times, floors, base, peaks) {
  figure(`${what} OK->notice @${prompts} median`, median(times), median(floors));
  console.log(
    `  (${times.length} runs: ${times.map((t) => t.toFixed(0)).join(', ')} ms; floor runs ${floors.map((t) => t.toFixed(0)).join(', ')} ms)`,
  );
  const peak = peaks.reduce((a, b) => (b.kib > a.kib ? b : a));
  figure(`peak memory ${what} @${prompts} first run`, peaks[0].kib, base.kib, mib);
  figure(`peak memory ${what} @${prompts} any run`, peak.kib, base.kib, mib);
  console.log(`  (floor: the tree after start; peaks of the runs: ${peaks.map((p) => mib(p.kib)).join(', ')})`);
  console.log(`  (after start: ${breakdown(base)}; highest: ${breakdown(peak)})`);
}

async function exportBench(prompts) {
  const home = dataHomeWith(prompts);
  const floorRun = () => {
    const f = transferFloor('export', home, String(TRANSFERS));
    return f.file.map((t, i) => t + f.data[i]);
  };
  const floors = floorRun();
  const times = [],
    peaks = [],
    dialogOpen = [];
  const base = await transferRuns('export', home, prompts, async (app, pid, i) => {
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
    await pageHelpers.waitUntil(
      async () => (await app.driver.executeScript("return document.querySelectorAll('.notification').length")) === 0,
      'the notice to go',
      60000,
      100,
    );
  });
  floors.push(...floorRun());
  printTransfer('export', prompts, times, floors, base, peaks);
  console.log(
    `  (with the save dialog open, before the answer: ${dialogOpen.map((m) => mib(m.kib)).join(', ')}; last: ${breakdown(dialogOpen.at(-1))})`,
  );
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
  const times = [],
    peaks = [];
  const base = await transferRuns('import', home, prompts, async (app, pid) => {
    await app.driver.executeScript(KEEP_FILE_INPUT);
    await openMenuItem(app.driver, 'importBtn');
    const input = await pageHelpers.waitUntil(
      async () => (await app.driver.findElements(By.css('input.bench-file-input')))[0],
      'the file input',
      60000,
    );
    await input.sendKeys(doc);
    await pageHelpers.waitUntil(
      () =>
        app.driver.executeScript(
          "const m = document.querySelector('.confirm-message'); return m && m.textContent.includes(arguments[0])",
          `${prompts} 个提示词`,
        ),
      'the question',
      600000,
      50,
    );
    await pageHelpers.waitOpaque(app.driver, '.confirm-message');
    await app.driver.executeScript(WATCH_NOTICE, '导入成功');
    await app.driver.executeScript(
      "document.getElementById('confirmOk').addEventListener('mousedown', () => { window.__benchNotice.down = Date.now(); }, { capture: true, once: true })",
    );
    const sampler = memorySampler(pid);
    await (await app.driver.findElement(By.id('confirmOk'))).click();
    const seen = await waitNoticePainted(app.driver);
    peaks.push(sampler.stop());
    times.push(seen.painted - seen.down);
    await waitForList(app.driver, prompts);
    await pageHelpers.waitUntil(
      async () => (await app.driver.executeScript("return document.querySelectorAll('.notification').length")) === 0,
      'the notice to go',
      60000,
      100,
    );
  });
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
function startEpochMs(pid) {
  return bootTime + (statOf(pid).start * 1000) / CLK_TCK;
}

// The newest process running the app binary below this node process (the harness starts it
// through WebKitWebDriver and does not tell its pid; other runs of the app are not ours).
function findAppPid(binary = bin) {
  const real = fs.realpathSync(binary);
  const stats = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      stats.set(Number(entry), statOf(entry));
    } catch {
      /* gone */
    }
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
    } catch {
      /* gone or not ours */
    }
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
    } catch {
      /* gone */
    }
  }
  let total = 0,
    count = 0;
  const parts = [];
  const todo = [rootPid];
  while (todo.length) {
    const pid = todo.pop();
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      const m = /VmRSS:\s+(\d+) kB/.exec(status);
      if (m) {
        total += Number(m[1]);
        count++;
        parts.push({ name: /Name:\s+(\S+)/.exec(status)?.[1] ?? '?', kib: Number(m[1]) });
      }
    } catch {
      /* gone */
    }
    todo.push(...(children.get(pid) ?? []));
  }
  return { kib: total, processes: count, parts };
}

// "name 12.3" for each process, largest first (MiB).
const breakdown = (memory) =>
  [...memory.parts]
    .sort((a, b) => b.kib - a.kib)
    .map((p) => `${p.name} ${(p.kib / 1024).toFixed(1)}`)
    .join(', ');

// One launch: ms from the app's process start to (a) the page's DOMContentLoaded, the window
// showing the page with its list still empty, and (b) the first frame after the first card is
// in the DOM. The card time is taken inside the page (a MutationObserver, then a
// requestAnimationFrame callback and one task) when the harness returns before the cards are
// there, else at the first look (an upper bound). With `floor`, the engine's floor program is
// launched instead and only (a) is taken.
async function startOnce(prompts, measureMemory, floorKind = '') {
  const floor = floorKind !== '';
  const app = floor
    ? await launchApp({ binary: floorBin, url: FLOOR_URL, env: floorKind === 'floor-sandbox' ? { QUILLCASE_FLOOR_SANDBOX: '1' } : {} })
    : await launchApp({ dataHome: dataHomeWith(prompts) });
  try {
    const pid = findAppPid(floor ? floorBin : bin);
    const started = startEpochMs(pid);
    await app.driver.manage().setTimeouts({ script: 170000 });
    const seen = await app.driver.executeAsyncScript(
      `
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
      }).observe(document.getElementById('promptList'), { childList: true });`,
      floor,
    );
    let memory = null;
    if (measureMemory) {
      // Until the list holds every card (a load may add the cards after the first ones), then
      // let the start-up settle.
      if (!floor) {
        await app.driver.executeAsyncScript(
          `
          const [count, done] = arguments;
          const check = () => document.querySelectorAll('#promptList .prompt-card').length >= count ? done() : setTimeout(check, 50);
          check();`,
          prompts,
        );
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
    const dcl = [],
      card = [];
    let late = 0;
    for (let i = 0; i < STARTS; i++) {
      const withMemory = i === STARTS - 1;
      const r = await launchInChild([String(prompts), withMemory ? '1' : '0'], `start @${prompts}: launch ${i + 1}`);
      if (!r) continue;
      dcl.push(r.toDcl);
      card.push(r.toCard);
      if (r.late) late++;
      if (r.memory) mem[prompts] = r.memory;
    }
    if (!card.length) {
      console.log(`process start->first card @${prompts}: no launch finished`);
      continue;
    }
    figure(`process start->first card @${prompts} median`, median(card), median(dcl));
    if (card.length !== STARTS) console.log(`  (${card.length} of ${STARTS} launches finished)`);
    if (late) console.log(`  (${late} of ${card.length} launches had the cards before the first look: upper bound)`);
  }
  if (!mem[8]) {
    console.log('resident memory: the 8-prompt launch did not finish');
    return;
  }
  console.log(`resident memory @8: ${mib(mem[8].kib)} in ${mem[8].processes} processes (${breakdown(mem[8])})`);
  for (const prompts of [1000, 10000]) {
    if (!mem[prompts]) {
      console.log(`resident memory @${prompts}: the launch did not finish`);
      continue;
    }
    figure(`resident memory @${prompts} (floor: @8)`, mem[prompts].kib, mem[8].kib, mib);
    console.log(`  (${breakdown(mem[prompts])})`);
  }
}

// The app with 8 prompts against the engine's floor program, launched in turn: start to
// DOMContentLoaded and resident memory (2 s after the first card, or after DOMContentLoaded
// for the floor, in the last launch of each). The floor with the web process sandbox on (as
// the app has it) tells the sandbox's share.
async function engineBench() {
  if (!fs.existsSync(floorBin)) {
    console.log(`engine floor: ${floorBin} was not built`);
    return;
  }
  const kinds = { app: [], floor: ['floor'], sandboxed: ['floor-sandbox'] };
  const seen = Object.fromEntries(Object.keys(kinds).map((k) => [k, { dcl: [], mem: null }]));
  for (let i = 0; i < STARTS; i++) {
    const withMemory = i === STARTS - 1 ? '1' : '0';
    for (const [kind, extra] of Object.entries(kinds)) {
      const r = await launchInChild(['8', withMemory, ...extra], `engine: ${kind} launch ${i + 1}`);
      if (r) {
        seen[kind].dcl.push(r.toDcl);
        if (r.memory) seen[kind].mem = r.memory;
      }
    }
  }
  const { app, floor, sandboxed } = seen;
  if (!app.dcl.length || !floor.dcl.length) {
    console.log('engine floor: no launch finished');
    return;
  }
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
  if (!line) {
    console.log(`engine grid: ${grid.reason}`);
    return;
  }
  const g = JSON.parse(line.slice(7));
  console.log(`engine: a grid of 10,000 empty boxes laid out like the list, change to the next frame, median of ${g.runs}:`);
  console.log(
    `  column switch ${ms(g.toggle)}, one box out ${ms(g.remove)}, one box back ${ms(g.insert)}, ` + `colours restyled ${ms(g.restyle)}`,
  );
}

// In the floor program's empty page: 10,000 empty boxes in a grid laid out like the list
// (columns of at least 350px, gap and box padding as the cards'), each change timed from the
// script's change to the first frame after it.
async function gridFloor() {
  const app = await launchApp({ binary: floorBin, url: FLOOR_URL });
  try {
    await app.driver.manage().setTimeouts({ script: 300000 });
    const runs = 9;
    const r = await app.driver.executeAsyncScript(
      `
      const [runs, done] = arguments;
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const style = document.createElement('style');
      // The boxes take their colours from custom properties on the body, as the cards do; the
      // class 'd' on the body gives them other values (the restyle figure).
      style.textContent = '.g{display:grid;grid-template-columns:repeat(auto-fill,minmax(350px,1fr));gap:24px;padding:32px}' +
        '.g.l{grid-template-columns:1fr}.c{border:1px solid var(--b);border-radius:16px;padding:24px;min-height:200px;background:var(--c)}' +
        'body{--b:#dee2e6;--c:#fff;background:#fff}body.d{--b:#404040;--c:#2d2d2d;background:#1a1a1a}';
      document.head.append(style);
      const list = document.createElement('div');
      list.className = 'g';
      for (let i = 0; i < 10000; i++) { const c = document.createElement('div'); c.className = 'c'; list.append(c); }
      document.body.append(list);
      (async () => {
        await frame(); await frame();
        const time = async (fn) => { await frame(); const t0 = performance.now(); fn(); await frame(); return performance.now() - t0; };
        const toggle = [], remove = [], insert = [], restyle = [];
        for (let i = 0; i < runs; i++) {
          toggle.push(await time(() => list.classList.toggle('l')));
          restyle.push(await time(() => document.body.classList.toggle('d')));
          const box = list.children[10 + i];
          const next = box.nextSibling;
          remove.push(await time(() => box.remove()));
          insert.push(await time(() => list.insertBefore(box, next)));
        }
        const med = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];
        done({ runs, toggle: med(toggle), remove: med(remove), insert: med(insert), restyle: med(restyle) });
      })();`,
      runs,
    );
    console.log(`RESULT ${JSON.stringify(r)}`);
  } finally {
    await app.close();
  }
}

// --- changes, theme switch and scrolling through the list @10000
// What the page must show, looked up inside the page: `drawn(card)` is true when the card's
// contents are laid out and painted (not left out by the engine's content-visibility or an
// undrawn card's shadow root); `inView()` lists the cards that lie in the window, with their
// list index; `viewOk()` is true when every card in the window is drawn and stands where the
// page's list (`allPrompts`) puts it.
const LIST_PROBE = `
  const done = arguments[arguments.length - 1];
  import('/assets/index-CUwnNE3Q.js').then((m) => {
    window.__benchModule = m;
    window.__benchClicks = [];
    for (const t of ['mousedown', 'click']) window.addEventListener(t, (e) => window.__benchClicks.push([t, window.scrollY], [e.target.tagName, e.target.className, e.clientX, e.clientY, e.isTrusted]), true);
    const list = () => document.getElementById('promptList');
    window.__benchDrawn = (card) => {
      const title = card && card.querySelector('.card-title');
      return !!title && title.checkVisibility({ contentVisibilityAuto: true });
    };
    // Cards in order of their rows: the first whose bottom is below the window's top by binary
    // search, then on until a card starts below the window (shift: where the window's top was
    // when the frame was painted, relative to now).
    window.__benchInView = (shift = 0) => {
      const cards = list().children;
      const height = window.innerHeight;
      let lo = 0, hi = cards.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (cards[mid].getBoundingClientRect().bottom + shift <= 0) lo = mid + 1; else hi = mid;
      }
      const seen = [];
      for (let i = Math.max(0, lo - 2); i < cards.length; i++) {
        const r = cards[i].getBoundingClientRect();
        if (r.top + shift >= height) break;
        if (r.bottom + shift > 0 && r.height > 0) seen.push(i);
      }
      return seen;
    };
    window.__benchViewOk = () => {
      const cards = list().children;
      const prompts = window.__benchModule.allPrompts;
      const seen = window.__benchInView();
      return seen.length > 0 && seen.every((i) => cards[i].classList.contains('prompt-card') &&
        Number(cards[i].dataset.id) === prompts[i]?.id && window.__benchDrawn(cards[i]));
    };
    done(true);
  }, (e) => done(String(e)));`;

// Times a click from its mousedown on `selector` to the first frame in which `cond` (a function
// body run inside the page at each frame) holds: when it holds in a requestAnimationFrame
// callback, that frame paints it; the time is taken in a task right after.
const ARM_CHANGE = `
  const [selector, cond] = arguments;
  window.__benchTimes = window.__benchTimes ?? [];
  window.__benchWatch = { selector, cond: new Function(cond) };
  if (!window.__benchChangeProbe) {
    window.__benchChangeProbe = true;
    window.addEventListener('mousedown', (e) => {
      const w = window.__benchWatch;
      if (!w || w.t0 !== undefined || !(e.target instanceof Element) || !e.target.closest(w.selector)) return;
      w.t0 = performance.now();
      const look = () => {
        if (w.cond()) setTimeout(() => window.__benchTimes.push(performance.now() - w.t0), 0);
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    }, true);
  }`;

const sleep = (t) => new Promise((r) => setTimeout(r, t));

// Points at an element, coming from the window's corner (a move to where the pointer already is
// sends no event and so sets no hover).
const hoverOver = (driver, element) => driver.actions({ async: true }).move({ x: 1, y: 1 }).move({ origin: element }).perform();

// Until `body` (a function body run in the page) returns true.
const pageWait = (driver, body, what, timeout = 120000) => driver.wait(() => driver.executeScript(body), timeout, what);

// Until nothing in `selector` (and around it) is animating or fading any more.
const waitStill = (driver, selector) =>
  pageWait(
    driver,
    `
  const e = document.querySelector(${JSON.stringify(selector)});
  return !!e && getComputedStyle(e).opacity === '1' && document.getAnimations().every((a) => {
    const t = a.effect && a.effect.target;
    return !t || !(t.contains(e) || e.contains(t)) || a.playState !== 'running' || a.effect.getComputedTiming().endTime === Infinity;
  });`,
    `${selector} to stand still`,
  );

// The list is complete and quiet: one card per prompt of the page's list, no dialog open.
async function settled(driver) {
  await pageWait(
    driver,
    `
    const m = window.__benchModule;
    return document.querySelectorAll('#promptList > .prompt-card').length === m.allPrompts.length &&
      !document.querySelector('.modal.show, .modal-overlay.show, .confirm-modal');`,
    'the list to settle',
  );
  await driver.executeAsyncScript('const d = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(d, 300)));');
}

// A native click at the middle of `element` as the page lays it out now (the driver's own
// element click was seen to land on the card around a card button).
async function clickMiddle(driver, element) {
  // In view, once it has stood in one place for three frames.
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'nearest' })", element);
  await driver.executeAsyncScript(
    `
    const [e, done] = arguments;
    let last = '', still = 0;
    const frame = () => requestAnimationFrame(() => {
      const r = e.getBoundingClientRect();
      const now = [r.x, r.y, window.scrollY].join();
      still = now === last ? still + 1 : 0;
      last = now;
      if (still >= 3) done(); else frame();
    });
    frame();`,
    element,
  );
  const [x, y] = await driver.executeScript(
    'const r = arguments[0].getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];',
    element,
  );
  await driver.actions({ async: true }).move({ origin: 'viewport', x, y }).press().release().perform();
}

const cardAt = (driver, index) => driver.findElement(By.css(`#promptList > .prompt-card:nth-child(${index + 1})`));
const idAt = (driver, index) =>
  driver.executeScript('return Number(document.getElementById("promptList").children[arguments[0]].dataset.id)', index);

// Clicks button `n` (0 pin, 1 copy, 2 edit, 3 delete) of the card at `index`, pointing at the
// card first as a user does (the buttons show under the pointer).
async function clickCardButton(driver, index, n) {
  const card = await cardAt(driver, index);
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", card);
  // Once the card is drawn where it stays (drawing cards may move the ones below them).
  await pageWait(
    driver,
    `return window.__benchDrawn(document.querySelector('#promptList > .prompt-card:nth-child(${index + 1})'))`,
    'the card drawn',
  );
  await driver.executeAsyncScript('const d = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(d, 100)));');
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", card);
  await hoverOver(driver, card);
  await pageWait(
    driver,
    `return getComputedStyle(document.querySelector('#promptList > .prompt-card:nth-child(${index + 1}) .card-actions')).opacity === '1'`,
    'the card buttons',
  );
  const button = await card.findElement(By.css(`.card-actions > button:nth-child(${n + 1})`));
  // The press gives the button the focus, and a list that draws the cards around the focus
  // would move the button away from under the pointer before the release (the click then goes
  // to the card): the focus visits it first.
  await driver.executeScript('arguments[0].focus({ preventScroll: true }); arguments[0].blur();', button);
  await clickMiddle(driver, button);
}

// The condition of one change, given the test on the page's new list (`reply`, a function body
// of `p`, the prompts) and on the changed card (`card`, of `c`, or null when it is gone).
function changeCondition(reply, id, card) {
  return `
    const m = window.__benchModule;
    const prompts = m.allPrompts;
    if (!((p) => { ${reply} })(prompts)) return false;
    const list = document.getElementById('promptList');
    const at = prompts.findIndex((p) => p.id === ${id});
    const c = at >= 0 ? list.children[at] : null;
    ${
      card === null
        ? `if (at >= 0 || list.querySelector('[data-id="${id}"]')) return false;`
        : `if (!c || Number(c.dataset.id) !== ${id} || !((c) => { ${card} })(c)) return false;`
    }
    return window.__benchViewOk();`;
}

async function changeBench(prompts) {
  const app = await launchApp({ dataHome: dataHomeWith(prompts) });
  const { driver } = app;
  try {
    await waitForList(driver, prompts);
    await driver.manage().setTimeouts({ script: 600000 });
    await driver.executeAsyncScript(LIST_PROBE);
    await settled(driver);
    const rounds = Number(process.env.BENCH_CHANGES ?? 5);
    const times = { pin: [], unpin: [], edit: [], delete: [], create: [] };
    const floor = [];
    const timed = async (op, selector, cond, act) => {
      await driver.executeScript(ARM_CHANGE, selector, cond);
      const before = await driver.executeScript('return window.__benchTimes.length');
      await act();
      try {
        await pageWait(
          driver,
          `return window.__benchTimes.length > ${before}`,
          `${op} to show`,
          Number(process.env.BENCH_CHANGE_TIMEOUT ?? 300000),
        );
      } catch (error) {
        const seen = await driver.executeScript(`
          const cards = document.getElementById('promptList').children;
          const prompts = window.__benchModule.allPrompts;
          return { cond: window.__benchWatch.cond(), armed: window.__benchWatch.t0 !== undefined, cards: cards.length,
                   prompts: prompts.length, inView: window.__benchInView().map((i) => [i, cards[i].dataset.id, prompts[i]?.id,
                   window.__benchDrawn(cards[i])]), scrollY: window.scrollY, clicks: window.__benchClicks, dialogs: document.querySelectorAll('.show').length };`);
        error.message += ` ${JSON.stringify(seen)}`;
        throw error;
      }
      times[op].push(await driver.executeScript('return window.__benchTimes.at(-1)'));
      await settled(driver);
    };
    const pinnedCount = () => driver.executeScript('return window.__benchModule.allPrompts.filter((p) => p.pinned).length');
    for (let round = 0; round < rounds; round++) {
      progress(`change @${prompts}: round ${round + 1}`);
      const f = await invokeTimes(driver, 'get_all_prompts', 4);
      floor.push(...f.times);

      // Pin the first unpinned card (it moves to the top, out of view; the view closes up).
      const first = await pinnedCount();
      let id = await idAt(driver, first);
      await timed(
        'pin',
        '.card-actions > button:nth-child(1)',
        changeCondition(`return p.find((x) => x.id === ${id})?.pinned === true;`, id, `return !!c.querySelector('.pin-indicator');`),
        () => clickCardButton(driver, first, 0),
      );
      // Unpin it again from the top of the list.
      await driver.executeScript('window.scrollTo(0, 0)');
      await timed(
        'unpin',
        '.card-actions > button:nth-child(1)',
        changeCondition(`return p.find((x) => x.id === ${id})?.pinned === false;`, id, `return !c.querySelector('.pin-indicator');`),
        () => clickCardButton(driver, 0, 0),
      );

      // Edit the second card's name (a pinned prompt: the edit brings it to the top).
      await driver.executeScript('window.scrollTo(0, 0)');
      id = await idAt(driver, 1);
      await clickCardButton(driver, 1, 2);
      await waitStill(driver, '#modal .modal-container');
      const nameBox = await driver.findElement(By.id('name'));
      await nameBox.sendKeys(Key.END, ` ${round}`);
      const newName = await nameBox.getAttribute('value');
      await timed(
        'edit',
        '#promptForm .btn-submit',
        changeCondition(
          `return p.find((x) => x.id === ${id})?.name === ${JSON.stringify(newName)};`,
          id,
          `return c.querySelector('.card-title').textContent === ${JSON.stringify(newName)};`,
        ),
        async () => clickMiddle(driver, await driver.findElement(By.css('#promptForm .btn-submit'))),
      );

      // Delete the third card.
      await driver.executeScript('window.scrollTo(0, 0)');
      id = await idAt(driver, 2);
      await clickCardButton(driver, 2, 3);
      await waitStill(driver, '.confirm-container');
      await timed('delete', '#confirmOk', changeCondition(`return !p.some((x) => x.id === ${id});`, id, null), async () =>
        clickMiddle(driver, await driver.findElement(By.id('confirmOk'))),
      );

      // Create a prompt (it lands first among the unpinned prompts).
      await driver.executeScript('window.scrollTo(0, 0)');
      await clickMiddle(driver, await driver.findElement(By.id('createBtn')));
      await waitStill(driver, '#modal .modal-container');
      const name = `Bench created ${round}`;
      await driver.findElement(By.id('name')).sendKeys(name);
      await driver.findElement(By.id('content')).sendKeys(`Content of ${name}`);
      await timed(
        'create',
        '#promptForm .btn-submit',
        `
        const m = window.__benchModule;
        const at = m.allPrompts.findIndex((p) => p.name === ${JSON.stringify(name)});
        const c = at >= 0 ? document.getElementById('promptList').children[at] : null;
        return !!c && c.querySelector('.card-title').textContent === ${JSON.stringify(name)} && window.__benchViewOk();`,
        async () => clickMiddle(driver, await driver.findElement(By.css('#promptForm .btn-submit'))),
      );
    }
    const fl = median(floor);
    for (const [op, xs] of Object.entries(times)) {
      figure(`${op} click->changed list drawn @${prompts} median`, median(xs), fl);
      figure(`${op} click->changed list drawn @${prompts} max`, Math.max(...xs), fl);
    }
    console.log(`  (${rounds} of each; floor: get_all_prompts round trip alone, median of ${floor.length} in the same run)`);
  } finally {
    await app.close();
  }
}

// --- theme switch
// Native clicks on #themeToggle, each from its mousedown to the first frame after the page's
// click handler ran (the probe of the view switch), the fade of the previous switch ended
// before the next click. Floor: the engine's own restyle of its 10,000-box grid (a class on the
// body that changes the boxes' colours, to the next frame), from the floor program in the same
// run; beside it the same clicks with the page's handler held back.
async function themeBench(prompts) {
  const app = await launchApp({ dataHome: dataHomeWith(prompts) });
  let view, clickFloor;
  try {
    await waitForList(app.driver, prompts);
    await app.driver.manage().setTimeouts({ script: 600000 });
    const count = Math.ceil(Number(process.env.BENCH_SWITCHES ?? 24) / 2) * 2;
    const run = async (block) => {
      await app.driver.executeScript(INSTALL_CLICK_PROBE, block, '#themeToggle');
      for (let i = 0; i < count; i++) {
        await clickMiddle(app.driver, await app.driver.findElement(By.id('themeToggle')));
        await waitForTimes(app.driver, i + 1);
        await sleep(500);
      }
      return app.driver.executeScript('return window.__benchTimes');
    };
    progress(`theme @${prompts}: ${count} switches`);
    clickFloor = await run(true);
    view = await run(false);
  } finally {
    await app.close();
  }
  const grid = await runChild(['grid-floor'], 300000, true);
  const line = grid.stdout.split('\n').find((l) => l.startsWith('RESULT '));
  if (!line) {
    console.log(`engine grid: ${grid.reason}`);
    return;
  }
  const g = JSON.parse(line.slice(7));
  figure(`theme switch->first frame @${prompts} median`, median(view), g.restyle);
  figure(`theme switch->first frame @${prompts} p95`, quantile(view, 0.95), g.restyle);
  console.log(
    `  (${view.length} switches; floor: the engine's restyle of 10,000 boxes, median of ${g.runs}; ` +
      `the click alone: median ${ms(median(clickFloor))})`,
  );
}

// --- scrolling through the list: memory, End and Home, frames without drawn cards
// A recorder in the page: at every frame (a requestAnimationFrame callback, then a task after
// the frame), the cards that lay in the window when the frame was painted and whether each was
// drawn. Counts the frames and those with a card in view that was not drawn.
const FRAME_RECORDER = `
  const [on] = arguments;
  if (!on) { window.__benchRecording = false; return window.__benchFrames; }
  window.__benchFrames = { frames: 0, bad: 0, worst: 0 };
  window.__benchRecording = true;
  const frame = () => {
    if (!window.__benchRecording) return;
    const painted = window.scrollY;
    setTimeout(() => {
      const shift = window.scrollY - painted;
      const cards = document.getElementById('promptList').children;
      const seen = window.__benchInView(shift);
      const undrawn = seen.filter((i) => !window.__benchDrawn(cards[i])).length;
      const f = window.__benchFrames;
      f.frames++;
      if (undrawn > 0 || seen.length === 0) { f.bad++; f.worst = Math.max(f.worst, undrawn); }
    }, 0);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;

// Scrolls with script jumps (as a scroll bar drag does), `step` of the window's height per
// frame, from `from` to `to` (fractions of the page); returns the frames checked and the jumps
// after whose frame a card in view was not drawn.
const SCRIPT_SCROLL = `
  const [from, to, step, done] = arguments;
  const max = () => document.documentElement.scrollHeight - window.innerHeight;
  (async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    let jumps = 0, bad = 0;
    const t0 = performance.now();
    for (let y = from * max(); from < to ? y <= to * max() : y >= to * max(); y += (from < to ? 1 : -1) * step * window.innerHeight) {
      window.scrollTo(0, y);
      await frame();
      jumps++;
      if (!window.__benchViewOk()) bad++;
    }
    done({ jumps, bad, ms: performance.now() - t0 });
  })();`;

// Presses `key` until `reached` (a function body) holds once the scrolling has stopped, at most
// six times; returns the presses and the time from the first press to the last one's stop.
async function pressUntil(driver, key, reached) {
  const t0 = Date.now();
  for (let presses = 1; presses <= 6; presses++) {
    await driver.actions().sendKeys(key).perform();
    // Until the window has not moved for five frames.
    await driver.executeAsyncScript(`
      const done = arguments[0];
      let last = window.scrollY, still = 0;
      const frame = () => requestAnimationFrame(() => {
        still = window.scrollY === last ? still + 1 : 0;
        last = window.scrollY;
        if (still >= 5) done(); else frame();
      });
      frame();`);
    if (await driver.executeScript(reached)) return { presses, ms: Date.now() - t0 };
  }
  return { presses: null, ms: Date.now() - t0 };
}

const LAST_IN_VIEW = `
  const cards = document.querySelectorAll('#promptList > .prompt-card');
  const r = cards[cards.length - 1].getBoundingClientRect();
  return r.top >= 0 && r.bottom <= window.innerHeight && window.__benchViewOk();`;
const FIRST_IN_VIEW = `
  const r = document.querySelector('#promptList > .prompt-card').getBoundingClientRect();
  return window.scrollY === 0 && r.top >= 0 && r.bottom <= window.innerHeight && window.__benchViewOk();`;

async function scrollBench(prompts) {
  const app = await launchApp({ dataHome: dataHomeWith(prompts) });
  const { driver } = app;
  try {
    await waitForList(driver, prompts);
    await driver.manage().setTimeouts({ script: 900000 });
    await driver.executeAsyncScript(LIST_PROBE);
    await settled(driver);
    await sleep(2000);
    const pid = findAppPid();
    const start = treeRssKiB(pid);

    // First on cards never drawn before: End and Home, then the wheel; then through the whole
    // list, and the memory after it.
    // End and Home, real key presses with the focus on the page.
    await driver.executeScript('window.scrollTo(0, 0); document.activeElement?.blur();');
    await sleep(500);
    const end = await pressUntil(driver, Key.END, LAST_IN_VIEW);
    const home = await pressUntil(driver, Key.HOME, FIRST_IN_VIEW);

    // The wheel, fast and slow, from the top: X wheel clicks over the list (xdotool), frames
    // recorded.
    await driver.executeScript('window.scrollTo(0, 0)');
    await sleep(500);
    const rect = await driver.manage().window().getRect();
    const env = { ...process.env, DISPLAY: display() };
    const xdo = (...args) => execFileSync('xdotool', args, { env });
    xdo('mousemove', String(rect.x + Math.round(rect.width * 0.6)), String(rect.y + Math.round(rect.height * 0.6)));
    const wheel = {};
    for (const [pace, clicks, delay] of [
      ['fast', 150, 2],
      ['slow', 60, 40],
    ]) {
      for (const [dir, button] of [
        ['down', '5'],
        ['up', '4'],
      ]) {
        await driver.executeScript(FRAME_RECORDER, true);
        xdo('click', '--repeat', String(clicks), '--delay', String(delay), button);
        await sleep(1500);
        wheel[`${pace} ${dir}`] = await driver.executeScript(FRAME_RECORDER, false);
      }
    }

    // Through the whole list and back at a fast scroll bar's pace: 1.5 window heights per frame.
    progress(`scroll @${prompts}: down and up`);
    const down = await driver.executeAsyncScript(SCRIPT_SCROLL, 0, 1, 1.5);
    const up = await driver.executeAsyncScript(SCRIPT_SCROLL, 1, 0, 1.5);
    // Jumps to far places (a scroll bar dragged fast, or clicked in its track).
    const jumps = await driver.executeAsyncScript(`
      const done = arguments[0];
      (async () => {
        const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        const max = document.documentElement.scrollHeight - window.innerHeight;
        let bad = 0;
        const at = [0.5, 0.1, 0.9, 0.3, 0.7, 0.05, 0.95, 0.45, 0.55, 0.2, 0.8, 0];
        for (const f of at) { window.scrollTo(0, f * max); await frame(); if (!window.__benchViewOk()) bad++; }
        done({ jumps: at.length, bad });
      })();`);
    await sleep(3000);
    const after = treeRssKiB(pid);

    figure(`resident memory after scrolling through @${prompts}`, after.kib, start.kib, mib);
    console.log(`  (start: ${breakdown(start)})`);
    console.log(`  (after: ${breakdown(after)})`);
    const share = (r) => `${r.bad} of ${r.jumps}`;
    console.log(
      `scroll bar pace, frames with a card in view not drawn: down ${share(down)} (${ms(down.ms)}), ` +
        `up ${share(up)}, far jumps ${share(jumps)}`,
    );
    for (const [what, r] of Object.entries(wheel)) {
      console.log(`wheel ${what}: ${r.bad} of ${r.frames} frames with a card in view not drawn (at most ${r.worst} cards)`);
    }
    const pressed = (r) => (r.presses === null ? 'not reached in 6 presses' : `${r.presses} press(es), ${r.ms} ms`);
    console.log(`End: the last card in view after ${pressed(end)}; Home: the first card after ${pressed(home)}`);
  } finally {
    await app.close();
  }
}

// --- input to pixels, timed from outside the page
// quillcase_screen_probe (screen_probe.cpp) sends an XTest key or click and polls the root
// window's pixels of a region until they change; the clock runs from the event to that first
// changed picture, so it covers everything up to the screen: the event's way from the X server
// to the page, the page's handler, style, layout, paint, and the picture's way back to the X
// server. Regions: the list area (the visible part of the list below the header, without the
// search box and the corner where notices show) for search, category, view and theme; the card
// slot where the changed card shows for pin, edit save, delete and create (to the first change
// of content after the reload's reply, see timeChange); the name field for its floor. In the page, beside each event, the
// times of its steps (see SPLIT_PROBE) tell where the time goes.
const probeBin =
  process.env.QUILLCASE_SCREEN_PROBE ?? path.join(path.dirname(path.dirname(path.dirname(bin))), 'bench', 'quillcase_screen_probe');
const SCREEN_REPS = Number(process.env.BENCH_SCREEN_REPS ?? 18);

// The probe as a child process: `send(command)` resolves with its answer line.
async function startProbe() {
  const child = spawn(probeBin, [], { env: { ...process.env, DISPLAY: display() }, stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  let text = '';
  child.stdout.on('data', (chunk) => {
    text += chunk;
    for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n')) {
      const line = text.slice(0, i);
      text = text.slice(i + 1);
      waiting.shift()?.(line);
    }
  });
  const answer = () => new Promise((resolve) => waiting.push(resolve));
  const ready = await answer();
  if (ready !== 'ready') throw new Error(`screen probe: ${ready}`);
  const send = async (command) => {
    const reply = answer();
    child.stdin.write(`${command}\n`);
    const line = await reply;
    if (process.env.BENCH_PROBE_LOG) console.error(`probe: ${command} -> ${line}`);
    if (line.startsWith('error')) throw new Error(`screen probe ${command}: ${line}`);
    return line;
  };
  // A line that the probe reads while it polls (`end` of a trail); it answers nothing of its own.
  const write = (line) => child.stdin.write(`${line}\n`);
  return { send, write, close: () => child.stdin.end() };
}

// An event's answer: { ms, sent } (sent: the event's wall-clock time in ms), or null on a timeout;
// with a trail, `trail`: each change's ms since the event and whether it was the dialog's fade.
function probeTime(line) {
  const [head, rest] = line.split(' trail');
  const [kind, value, , sent] = head.split(' ');
  const trail =
    rest === undefined
      ? undefined
      : rest
          .trim()
          .split(' ')
          .filter(Boolean)
          .map((t) => ({
            ms: Number.parseInt(t, 10) / 1000,
            fade: t.includes('f'),
            text: `${(Number.parseInt(t, 10) / 1000).toFixed(0)}${t.replace(/^\d+/, '')}`,
          }));
  if (kind !== 'ok') return trail ? { ms: null, sent: Number(head.split(' ')[2]) / 1000, trail } : null;
  return { ms: Number(value) / 1000, sent: Number(sent) / 1000, trail };
}

// The root window position of the toplevel window of process `pid` (the web view fills it; no
// window manager, so no frame).
function windowOrigin(pid) {
  const env = { ...process.env, DISPLAY: display() };
  const xdo = (...args) => execFileSync('xdotool', args, { env }).toString();
  const ids = xdo('search', '--onlyvisible', '--pid', String(pid)).trim().split('\n');
  for (const id of ids) {
    const geometry = () => {
      const geo = xdo('getwindowgeometry', '--shell', id);
      const get = (k) => Number(new RegExp(`${k}=(\\d+)`).exec(geo)[1]);
      return { id, x: get('X'), y: get('Y'), w: get('WIDTH'), h: get('HEIGHT') };
    };
    if (geometry().w <= 200) continue;
    // Placed in the screen's corner: centred, its lower part may lie outside the screen, where
    // no pixel can be read.
    xdo('windowmove', '--sync', id, '0', '0');
    const placed = geometry();
    console.error(`window ${placed.w}x${placed.h} at ${placed.x},${placed.y}`);
    return placed;
  }
  throw new Error('the window was not found');
}

// In the page: the times of each trusted event's steps, wall clock in ms. `event`: the first event
// of the input (keydown or mousedown, capture on window); `handled`: after the page's handlers
// of the input or click (a listener on the document in the bubbling phase, or on window when the
// page stops the event); `laidOut` (only with `force`): after a style and layout forced right
// then; `frame`: the start of the next frame's animation callbacks (queued at the event, so it
// runs before the page's own); `callbacks`: after the page's animation callbacks of that frame
// (queued after the handler); `painted`: a task right after that frame (its style, layout and
// paint done).
const SPLIT_PROBE = `
  const [force] = arguments;
  const now = () => performance.timeOrigin + performance.now();
  window.__split = [];
  window.__splitForce = force;
  if (window.__splitInstalled) return;
  window.__splitInstalled = true;
  let current = null;
  const begin = (e) => {
    if (!e.isTrusted) return;
    current = { type: e.type, event: now() };
    window.__split.push(current);
    const entry = current;
    requestAnimationFrame(() => { entry.frame ??= now(); });
  };
  const handled = (e) => {
    if (!e.isTrusted || !current || current.handled) return;
    const entry = current;
    entry.handled = now();
    if (window.__splitForce) { document.documentElement.getBoundingClientRect(); document.body.offsetTop; entry.laidOut = now(); }
    requestAnimationFrame(() => { entry.callbacks = now(); setTimeout(() => { entry.painted = now(); }, 0); });
  };
  // For a page whose handler is not one of the events below (the engine grid's key).
  window.__splitHandled = () => handled({ isTrusted: true });
  window.addEventListener('keydown', begin, true);
  window.addEventListener('mousedown', begin, true);
  // The arrival of each list of prompts from the host (the bridge parses every reply with the
  // window's JSON.parse before it resolves the call), for the changes' clocks.
  window.__replies = [];
  const parse = JSON.parse;
  JSON.parse = function (...args) {
    const value = parse.apply(this, args);
    if (Array.isArray(value) && (value.length === 0 || (value[0] && 'content' in value[0] && 'id' in value[0]))) window.__replies.push(now());
    return value;
  };
  for (const type of ['input', 'click', 'keyup']) {
    document.addEventListener(type, handled);
    // A page handler that stops the event: the window's bubbling listener does not run either,
    // so the next frame's callbacks still come after the handler.
  }`;

const takeSplit = (driver) => driver.executeScript('const s = window.__split; window.__split = []; return s;');

// The page's rectangle of the list area and of a few elements, in root window coordinates.
const PAGE_RECTS = `
  const header = document.querySelector('.main-header').getBoundingClientRect();
  const list = document.getElementById('promptList').getBoundingClientRect();
  const right = Math.min(list.right, document.documentElement.clientWidth);
  // Notices show in the window's top right corner, 20 px from the edges, up to 340 px wide and
  // about 50 px high: the area starts below them.
  const top = Math.max(list.top, header.bottom, 100);
  return { x: Math.round(list.left), y: Math.round(top), w: Math.round(right - list.left), h: Math.round(window.innerHeight - top) };`;

function regionCommand(origin, r) {
  return `region ${origin.x + r.x} ${origin.y + r.y} ${r.w} ${r.h}`;
}

// Times one event: the region is set, the screen has settled, the event is sent; returns the
// time and the page's split of it (the last entry of its kind).
async function timeEvent(probe, driver, command, quietMs = 150) {
  await probe.send(`quiet ${quietMs} 20000`);
  await takeSplit(driver);
  const t = probeTime(await probe.send(command));
  // The page's steps are all done by the time its picture is on screen; let the last task run.
  await driver.executeAsyncScript('const d = arguments[0]; requestAnimationFrame(() => setTimeout(d, 20));');
  const split = (await takeSplit(driver)).filter((s) => s.type === (command.startsWith('key') ? 'keydown' : 'mousedown'));
  return t ? { ...t, split: split[0] ?? null } : null;
}

// Times one change (pin, edit save, delete, create) to the first picture of the changed card.
// The probe records every change of the region after the event (`trail`) until the page has the
// changed list (`shown`, a page condition) and the region has been still after it. The figure
// is the first picture after the reply of the list's reload reached the page (the gate, given
// to the probe with `end`) that shows the changed content (see Footprint in screen_probe.cpp:
// not the fade of a closing dialog over the old content, nor the old content repainted, but a
// blend into the region's last picture). No picture before
// that reply can show the changed card: what changes before it (the pointer's and the press's
// looks, the end of a dialog's fade while the page behind waits for the reload) is set aside.
// Returns { ms, sent, split, gate (the reply, ms after the event), early (the first change
// before it, or null) }.
async function timeChange(probe, driver, command, shown, quietMs = 300) {
  await probe.send(`quiet ${quietMs} 20000`);
  await takeSplit(driver);
  await driver.executeScript('window.__replies = [];');
  await probe.send('trail');
  const answer = probe.send(command);
  await pageWait(driver, shown, 'the changed list');
  await driver.executeAsyncScript('const d = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(d, 20)));');
  const replies = await driver.executeScript('const r = window.__replies; window.__replies = []; return r;');
  probe.write(replies.length ? `end ${Math.floor(replies[0]) * 1000}` : 'end');
  const t = probeTime(await answer);
  const split = (await takeSplit(driver)).filter((s) => s.type === 'mousedown');
  if (process.env.BENCH_VERBOSE)
    console.error(
      `change: reply ${replies.length && t ? (replies[0] - t.sent).toFixed(0) : '-'} ms; trail ${t?.trail.map((c) => c.text).join(' ')}`,
    );
  if (!t?.ms || !replies.length) return null;
  const gate = replies[0] - t.sent;
  const early = t.trail.find((c) => !c.fade && c.ms < gate);
  return { ms: t.ms, sent: t.sent, split: split[0] ?? null, gate, early: early?.ms ?? null };
}

// How the changes' figures were taken: the reply's median time after the event, and how many
// events showed a change before it (set aside).
function gateLine(samples) {
  const ok = samples.filter(Boolean);
  if (!ok.length) return '  (no reply seen)';
  const early = ok.filter((s) => s.early !== null);
  return `  (reload's reply at median ${median(ok.map((s) => s.gate)).toFixed(1)} ms after the click, the picture ${median(ok.map((s) => s.ms - s.gate)).toFixed(1)} ms after it; a change before the reply, set aside, in ${early.length} of ${ok.length}${early.length ? `, at ${early.map((s) => s.early.toFixed(0)).join(', ')} ms` : ''})`;
}

// The steps of a figure, medians in ms: from the event's sending to the page's first event,
// the handler, a forced style and layout, the wait for the frame, the page's frame callbacks,
// the frame's own rendering, and from there to the changed pixels.
function splitLine(samples) {
  const ok = samples.filter((s) => s?.split?.painted);
  if (!ok.length) return '  (no split)';
  const parts = {
    delivery: (s) => s.split.event - s.sent,
    handler: (s) => s.split.handled - s.split.event,
    layout: (s) => (s.split.laidOut ? s.split.laidOut - s.split.handled : 0),
    'to frame': (s) => (s.split.frame ?? s.split.callbacks) - (s.split.laidOut ?? s.split.handled),
    'frame callbacks': (s) => s.split.callbacks - (s.split.frame ?? s.split.callbacks),
    rendering: (s) => s.split.painted - s.split.callbacks,
    'to screen': (s) => s.sent + s.ms - s.split.painted,
  };
  return `  (split, medians of ${ok.length}: ${Object.entries(parts)
    .map(([k, f]) => `${k} ${median(ok.map(f)).toFixed(1)}`)
    .join(', ')} ms)`;
}

function screenFigure(name, samples, goal, goalText) {
  const ts = samples.filter(Boolean).map((s) => s.ms);
  const lost = samples.length - ts.length;
  if (!ts.length) {
    console.log(`${name.padEnd(46)} no change seen in ${samples.length} tries`);
    return null;
  }
  const m = median(ts);
  const ratio = goal ? m / goal.base : null;
  console.log(
    `${name.padEnd(46)} median ${ms(m).padStart(10)}  max ${ms(Math.max(...ts)).padStart(10)}` +
      (goal ? `  ${ratio.toFixed(2)}x ${goalText} (goal <= ${goal.limit.toFixed(2)}x: ${ratio <= goal.limit ? 'met' : 'missed'})` : '') +
      (lost ? `  [${lost} of ${samples.length} showed no change]` : ''),
  );
  if (process.env.BENCH_SPLIT || process.env.BENCH_VERBOSE) console.log(splitLine(samples));
  if (samples.some((s) => s?.gate !== undefined)) console.log(gateLine(samples));
  return m;
}

// The ids of the first `k` cards that a query shows (the page's search: the lower-cased name,
// content or a tag contains it), and of the cards the list shows now.
const FIRST_IDS = `
  const [query, k] = arguments;
  const m = window.__benchModule;
  const q = query.toLowerCase();
  const tags = (p) => (Array.isArray(p.tags) ? p.tags : []).map((t) => String(t).toLowerCase());
  const hit = (p) => q === '' || String(p.name ?? '').toLowerCase().includes(q) || String(p.content ?? '').toLowerCase().includes(q) || tags(p).some((t) => t.includes(q));
  const ids = [];
  for (const p of m.allPrompts) { if (hit(p)) ids.push(p.id); if (ids.length >= k) break; }
  const shown = [...document.getElementById('promptList').children].slice(0, k).map((c) => Number(c.dataset.id));
  return [ids.join(), shown.join()];`;

// The number of cards that start inside the window at the top of the list.
const CARDS_IN_VIEW = `
  let n = 0;
  for (const c of document.getElementById('promptList').children) { if (c.getBoundingClientRect().top >= window.innerHeight) break; n++; }
  return n;`;

const KEYSYMS = { [Key.BACK_SPACE]: 'BackSpace' };

// The rectangle of element `selector` (or of the card at index `card`), clipped to the list area.
const rectOf = (driver, selector) =>
  driver.executeScript(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height), cx: Math.round(r.left + r.width / 2), cy: Math.round(r.top + r.height / 2) };`,
    selector,
  );
// The same, once the element is scrolled into view (inside a dialog that scrolls) and stands still.
async function shownRect(driver, selector) {
  await driver.executeScript("document.querySelector(arguments[0]).scrollIntoView({ block: 'nearest' })", selector);
  await waitStill(driver, selector);
  await driver.executeAsyncScript('const d = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(d, 50)));');
  return rectOf(driver, selector);
}
const slotRect = (driver, index) =>
  driver.executeScript(
    `const r = document.getElementById('promptList').children[arguments[0]].getBoundingClientRect();
     const top = Math.max(r.top, 100), bottom = Math.min(r.bottom, window.innerHeight);
     return { x: Math.round(r.left), y: Math.round(top), w: Math.round(r.width), h: Math.round(bottom - top) };`,
    index,
  );

async function screenBench(prompts) {
  // No caret blink: the name field's floor polls the field, and a blink would read as a change.
  const app = await launchApp({ dataHome: dataHomeWith(prompts), gtkSettings: { 'gtk-cursor-blink': 'false' } });
  const { driver } = app;
  const probe = await startProbe();
  const force = Boolean(process.env.BENCH_SPLIT);
  const results = {};
  try {
    await waitForList(driver, prompts);
    await driver.manage().setTimeouts({ script: 600000 });
    await driver.executeAsyncScript(LIST_PROBE);
    await settled(driver);
    await driver.executeScript(SPLIT_PROBE, force);
    const origin = windowOrigin(findAppPid());
    await probe.send(`focus ${origin.id}`);
    // The pointer rests on the sidebar's title, away from anything that reacts to it.
    const park = await rectOf(driver, '.sidebar-header');
    const moveTo = (r) => probe.send(`move ${origin.x + r.cx} ${origin.y + r.cy}`);
    await moveTo(park);
    await sleep(300);

    // get_all_prompts round trip alone.
    await invokeTimes(driver, 'get_all_prompts', 3);
    const rtt = median((await invokeTimes(driver, 'get_all_prompts', 20)).times);
    progress(`screen @${prompts}: round trip ${rtt}`);

    // Floor: keystrokes in the form's name field (no list work), the field polled.
    await driver.executeScript("document.getElementById('createBtn').click()");
    await waitStill(driver, '#modal .modal-container');
    await driver.findElement(By.id('name')).click();
    const field = await rectOf(driver, '#name');
    await probe.send(regionCommand(origin, field));
    // One key untimed first (the first key after start was seen to take seconds).
    await probe.send('key z 0');
    await probe.send('quiet 300 20000');
    await probe.send('key BackSpace 0');
    const fieldTimes = [];
    for (let i = 0; i < SCREEN_REPS; i++) {
      const key = i % 2 === 0 ? 'abcdefghijklmnopqrstuvwxyz'[(i / 2) % 26] : 'BackSpace';
      fieldTimes.push(await timeEvent(probe, driver, `key ${key} 5000`));
    }
    await driver.findElement(By.id('cancelBtn')).click();
    await settled(driver);
    progress('field floor done');

    // Search keystrokes, the list area polled. Only keys that change the first cards in view are
    // timed (a key that leaves them as they are changes no pixel there); the others are typed
    // untimed and waited for.
    const area = await driver.executeScript(PAGE_RECTS);
    const inView = await driver.executeScript(CARDS_IN_VIEW);
    await driver.findElement(By.id('searchInput')).click();
    await probe.send(regionCommand(origin, area));
    const searchTimes = [];
    let query = '';
    for (let i = 0; searchTimes.length < SCREEN_REPS && i < SEARCH_KEYS.length * 4; i++) {
      const key = SEARCH_KEYS[i % SEARCH_KEYS.length];
      const next = key === Key.BACK_SPACE ? query.slice(0, -1) : query + key;
      const [want, shown] = await driver.executeScript(FIRST_IDS, next, inView);
      const sym = KEYSYMS[key] ?? key;
      if (want !== shown) searchTimes.push(await timeEvent(probe, driver, `key ${sym} 10000`));
      else await probe.send(`key ${sym} 0`);
      query = next;
      await pageWait(driver, `return document.getElementById('searchInput').value === ${JSON.stringify(query)}`, 'the typed text');
    }
    // Back to the whole list.
    while (query !== '') {
      await probe.send('key BackSpace 0');
      query = query.slice(0, -1);
    }
    await pageWait(driver, `return document.querySelectorAll('#promptList > .prompt-card').length === ${prompts}`, 'the whole list');
    await driver.executeScript('document.activeElement.blur()');
    await settled(driver);
    progress('search done');

    // Category clicks in turn, the pointer on each entry first.
    const categoryTimes = [];
    for (let i = 0; i < SCREEN_REPS; i++) {
      const selector = CATEGORY_CLICKS[i % CATEGORY_CLICKS.length];
      await moveTo(await rectOf(driver, selector));
      categoryTimes.push(await timeEvent(probe, driver, 'click 1 10000'));
    }
    await driver.executeScript(`document.querySelector('.nav-item[data-category="all"]').click()`);
    await settled(driver);
    progress('categories done');

    // View switches (an even number: back to the grid), then theme switches (the fade of each ends
    // before the next).
    const views = [],
      themes = [];
    await moveTo(await rectOf(driver, '#viewToggle'));
    for (let i = 0; i < Math.ceil(SCREEN_REPS / 2) * 2; i++) views.push(await timeEvent(probe, driver, 'click 1 10000'));
    await moveTo(await rectOf(driver, '#themeToggle'));
    for (let i = 0; i < Math.ceil(SCREEN_REPS / 2) * 2; i++) themes.push(await timeEvent(probe, driver, 'click 1 10000', 500));
    await moveTo(park);
    await settled(driver);
    progress('view and theme done');

    // Pin, edit save, delete and create, each timed to the first picture of its changed card in
    // the slot where it shows: a pinned or edited prompt goes to the top of its part of the list
    // (its update time is the newest), a created one to the top of the unpinned ones, and a
    // deleted card's slot shows the next card (see timeChange). The dialog that a save or a
    // delete closes fades out over the list: the probe sets that fade aside (`base`, the slot
    // before the dialog opened, then `through`).
    const changes = { pin: [], edit: [], delete: [], create: [] };
    const pinned = () => driver.executeScript('return window.__benchModule.allPrompts.filter((p) => p.pinned).length');
    const idAtIndex = (i) => driver.executeScript('return window.__benchModule.allPrompts[arguments[0]].id', i);
    const rounds = Number(process.env.BENCH_SCREEN_CHANGES ?? SCREEN_REPS);
    const top = () => driver.executeScript('window.scrollTo(0, 0)');
    for (let round = 0; round < rounds; round++) {
      progress(`screen changes @${prompts}: round ${round + 1}`);
      // Pin the first unpinned card, in the middle of the window: it moves to the top, and the
      // cards above it move one place on (the slot before it then shows the card before that).
      await top();
      await settled(driver);
      let first = await pinned();
      let id = await idAtIndex(first);
      await driver.executeScript("document.getElementById('promptList').children[arguments[0]].scrollIntoView({ block: 'center' })", first);
      await settled(driver);
      const button = `#promptList > .prompt-card:nth-child(${first + 1}) .card-actions > button:nth-child(1)`;
      await moveTo(await rectOf(driver, button));
      await probe.send(regionCommand(origin, await slotRect(driver, first - 1)));
      changes.pin.push(
        await timeChange(
          probe,
          driver,
          'click 1 30000',
          `return document.getElementById('promptList').children[0]?.dataset.id === '${id}'`,
        ),
      );
      await moveTo(park);
      // Unpinned again, untimed.
      await driver.executeAsyncScript(`const [id, done] = arguments; window.togglePin(id).then(done, done);`, id);
      await settled(driver);

      // Edit the second card's name and save.
      await top();
      await settled(driver);
      first = await pinned();
      id = await idAtIndex(1);
      const edited = await driver.executeScript(`return window.__benchModule.allPrompts[1].pinned`);
      await probe.send(regionCommand(origin, await slotRect(driver, edited ? 0 : first)));
      await probe.send('quiet 200 20000');
      await probe.send('base');
      await driver.executeScript(`window.editPrompt(${id})`);
      await waitStill(driver, '#modal .modal-container');
      await driver.findElement(By.id('name')).sendKeys(Key.END, ` ${round}`);
      await moveTo(await shownRect(driver, '#promptForm .btn-submit'));
      await probe.send('through');
      changes.edit.push(
        await timeChange(
          probe,
          driver,
          'click 1 30000',
          `return window.__benchModule.allPrompts.some((p) => p.id === ${id} && p.name.endsWith(${JSON.stringify(` ${round}`)})) && !document.querySelector('.modal.show')`,
        ),
      );
      await moveTo(park);
      await settled(driver);

      // Delete the third card.
      await top();
      await settled(driver);
      id = await idAtIndex(2);
      await probe.send(regionCommand(origin, await slotRect(driver, 2)));
      await probe.send('quiet 200 20000');
      await probe.send('base');
      await driver.executeScript(`window.deletePrompt(${id})`);
      await waitStill(driver, '.confirm-container');
      await moveTo(await rectOf(driver, '#confirmOk'));
      await probe.send('through');
      changes.delete.push(
        await timeChange(probe, driver, 'click 1 30000', `return !document.querySelector('#promptList > .prompt-card[data-id="${id}"]')`),
      );
      await moveTo(park);
      await settled(driver);

      // Create a prompt: it shows first among the unpinned ones (that slot in the window).
      first = await pinned();
      await driver.executeScript("document.getElementById('promptList').children[arguments[0]].scrollIntoView({ block: 'center' })", first);
      await settled(driver);
      await probe.send(regionCommand(origin, await slotRect(driver, first)));
      await probe.send('quiet 200 20000');
      await probe.send('base');
      await driver.executeScript("document.getElementById('createBtn').click()");
      await waitStill(driver, '#modal .modal-container');
      const name = `Screen created ${round}`;
      await driver.findElement(By.id('name')).sendKeys(name);
      await driver.findElement(By.id('content')).sendKeys(`Content of ${name}`);
      await moveTo(await shownRect(driver, '#promptForm .btn-submit'));
      await probe.send('through');
      changes.create.push(
        await timeChange(
          probe,
          driver,
          'click 1 30000',
          `return window.__benchModule.allPrompts[${first}]?.name === ${JSON.stringify(name)}`,
        ),
      );
      await moveTo(park);
      await settled(driver);
    }
    Object.assign(results, { rtt, fieldTimes, searchTimes, categoryTimes, views, themes, changes });
  } finally {
    probe.close();
    await app.close();
  }

  // The engine's grid of 10,000 boxes switching columns, timed the same way (a process of its own:
  // one app launch per process).
  const grid = await runChild(['screen-grid'], 300000, true);
  const line = grid.stdout.split('\n').find((l) => l.startsWith('RESULT '));
  const gridTimes = line ? JSON.parse(line.slice(7)) : [];
  if (!line) console.log(`engine grid: ${grid.reason}\n${grid.stderr}`);

  const { rtt, fieldTimes, searchTimes, categoryTimes, views, themes, changes } = results;
  console.log(`input to pixels @${prompts} (XTest event to the first changed picture; ${SCREEN_REPS} of each):`);
  const field = screenFigure(`  floor: keystroke in the name field`, fieldTimes);
  const gridMs = screenFigure(`  floor: engine grid of 10,000 column switch`, gridTimes);
  console.log(`  get_all_prompts round trip alone @${prompts}: median ${ms(rtt)}`);
  const listGoal =
    prompts >= 10000 ? { base: field, limit: Math.max(3, gridMs === null ? 0 : (1.3 * gridMs) / field) } : { base: field, limit: 1.5 };
  const listText = 'the field';
  screenFigure(`  search keystroke @${prompts}`, searchTimes, field && listGoal, listText);
  screenFigure(`  category click @${prompts}`, categoryTimes, field && listGoal, listText);
  screenFigure(`  view switch @${prompts}`, views, field && listGoal, listText);
  screenFigure(`  theme switch, first change @${prompts}`, themes, field && listGoal, listText);
  const changeGoal = field && { base: rtt + field, limit: 1.5 };
  for (const [op, xs] of Object.entries(changes)) {
    screenFigure(`  ${op === 'edit' ? 'edit save' : op} @${prompts}`, xs, changeGoal, '(round trip + field)');
  }
  if (prompts >= 10000 && gridMs !== null)
    console.log(
      `  (goal at 10,000: max(3x the field, 1.3x the grid switch = ${ms(1.3 * gridMs)}) = ${listGoal.limit.toFixed(2)}x the field)`,
    );
}

// The engine floor program's grid of 10,000 boxes (as gridFloor lays it out), a key switching its
// columns; each switch timed from the XTest key to the first changed picture of the grid's area.
async function screenGrid() {
  const app = await launchApp({ binary: floorBin, url: FLOOR_URL, gtkSettings: { 'gtk-cursor-blink': 'false' } });
  const probe = await startProbe();
  try {
    const { driver } = app;
    await driver.manage().setTimeouts({ script: 300000 });
    await driver.executeAsyncScript(`
      const done = arguments[0];
      const style = document.createElement('style');
      style.textContent = 'body{margin:0;background:#fff}.g{display:grid;grid-template-columns:repeat(auto-fill,minmax(350px,1fr));gap:24px;padding:32px}' +
        '.g.l{grid-template-columns:1fr}.c{border:1px solid #dee2e6;border-radius:16px;padding:24px;min-height:200px;background:#f8f9fa}';
      document.head.append(style);
      const list = document.createElement('div');
      list.className = 'g';
      for (let i = 0; i < 10000; i++) { const c = document.createElement('div'); c.className = 'c'; list.append(c); }
      document.body.append(list);
      window.addEventListener('keydown', () => { list.classList.toggle('l'); window.__splitHandled?.(); });
      requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0)));`);
    await driver.executeScript(SPLIT_PROBE, false);
    const origin = windowOrigin(findAppPid(floorBin));
    await probe.send(`focus ${origin.id}`);
    const area = await driver.executeScript(
      'return { x: 0, y: 100, w: document.documentElement.clientWidth, h: window.innerHeight - 100 }',
    );
    await probe.send(regionCommand(origin, area));
    const times = [];
    for (let i = 0; i < Math.ceil(SCREEN_REPS / 2) * 2; i++) times.push(await timeEvent(probe, driver, 'key x 10000'));
    console.log(`RESULT ${JSON.stringify(times)}`);
  } finally {
    probe.close();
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
    let stdout = '',
      stderr = '',
      timedOut = false;
    if (capture) {
      child.stdout.on('data', (c) => {
        stdout += c;
      });
      child.stderr.on('data', (c) => {
        stderr += c;
        process.stderr.write(process.env.BENCH_VERBOSE ? c : '');
      });
    }
    const timer = setTimeout(() => {
      timedOut = true;
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        /* gone */
      }
    }, timeoutMs);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      // Whatever the child left behind in its group (the app's helpers) goes with it.
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        /* none left */
      }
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
  start: [() => startBench(), 3600],
  engine: [() => engineBench(), 1800],
  'change-1000': [() => changeBench(1000), 1200],
  'change-10000': [() => changeBench(10000), 2400],
  'theme-10000': [() => themeBench(10000), 1200],
  'scroll-10000': [() => scrollBench(10000), 1800],
  'screen-1000': [() => screenBench(1000), 1800],
  'screen-10000': [() => screenBench(10000), 3600],
};
const [chosen, ...rest] = process.argv.slice(2);
let status = 0;
try {
  if (chosen === 'grid-floor') {
    await gridFloor();
  } else if (chosen === 'screen-grid') {
    await screenGrid();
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
