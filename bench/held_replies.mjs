// Large replies held by the host, in the real window at 10,000 prompts: the size of one
// get_all_prompts reply, how many the page's own reloads hold at once, and the app's resident
// memory when a page script leaves 50 of them unfetched (at once, after their expiry, after the
// next fetched reply).
//   QUILLCASE_BIN=build/src/app/quillcase node bench/held_replies.mjs
// Env: QUILLCASE_BENCH_LIBRARY_TOOL (default beside the app's build), BENCH_PROMPTS (10000),
//      BENCH_UNFETCHED (50), BENCH_EXPIRY_WAIT_S (seconds waited after the replies expire, 60).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const { launchApp } = await import(path.join(root, 'tests/e2e/harness.mjs'));
const bin = process.env.QUILLCASE_BIN;
if (!bin) throw new Error('QUILLCASE_BIN must name the built app');
const tool = process.env.QUILLCASE_BENCH_LIBRARY_TOOL ?? path.join(root, 'build/bench/quillcase_bench_library');
const PROMPTS = Number(process.env.BENCH_PROMPTS ?? 10000);
const UNFETCHED = Number(process.env.BENCH_UNFETCHED ?? 50);
const EXPIRY_WAIT_S = Number(process.env.BENCH_EXPIRY_WAIT_S ?? 60);
const KEEP_S = 60; // how long the host keeps a reply nobody fetches

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quillcase-held-replies-'));
const dataHome = path.join(work, 'data');
execFileSync(tool, [String(PROMPTS), '1', path.join(dataHome, 'com.norvelle.quillcase', 'prompts.db')]);

// The app process: the newest one running the binary below this process.
function appPid() {
  const real = fs.realpathSync(bin);
  const parent = (pid) => Number(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
  let found = 0;
  for (const entry of fs.readdirSync('/proc').filter((e) => /^\d+$/.test(e))) {
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) !== real) continue;
      let p = Number(entry);
      for (let hops = 0; p > 1 && p !== process.pid && hops < 64; hops++) p = parent(p);
      if (p === process.pid) found = Math.max(found, Number(entry));
    } catch {
      /* gone or not ours */
    }
  }
  if (!found) throw new Error('the app process was not found');
  return found;
}
const mib = (pid, field) => Number(new RegExp(`${field}:\\s+(\\d+) kB`).exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Counts the large replies the page has between the id's arrival and the end of its fetch's
// body: the bridge calls `then` on its message's promise with {reply: id}, and on its fetch's
// promise with the Response.
const WATCH = `
  const then = Promise.prototype.then;
  const w = (window.__watch = { now: 0, peak: 0, hold: false, held: 0 });
  const end = () => { w.now--; };
  Promise.prototype.then = function (onFulfilled, onRejected) {
    if (typeof onFulfilled !== 'function') return then.call(this, onFulfilled, onRejected);
    return then.call(this, (value) => {
      if (value instanceof Response && value.url.includes('/.bridge/reply/')) {
        const result = onFulfilled(value);
        then.call(Promise.resolve(result), end, end);
        return result;
      }
      if (!value || typeof value !== 'object' || typeof value.reply !== 'string') return onFulfilled(value);
      w.peak = Math.max(w.peak, ++w.now);
      if (!w.hold) return onFulfilled(value);
      w.held++;
      return new Promise(() => {});
    }, onRejected);
  };`;

const app = await launchApp({ binary: bin, dataHome });
const { driver } = app;
try {
  const pid = appPid();
  await driver.wait(async () => (await driver.executeScript("return document.querySelectorAll('.prompt-card').length")) > 0, 180000);
  const bytes = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    window.__QUILLCASE__.invoke('get_all_prompts').then((v) => done(new TextEncoder().encode(JSON.stringify(v)).length));`);
  console.log(`get_all_prompts reply at ${PROMPTS} prompts: ${(bytes / 1048576).toFixed(2)} MiB`);
  await driver.executeScript(WATCH);

  // The page's own reloads: pins toggled in one burst (faster than any hand) and 150 ms apart.
  for (const [label, gap] of [
    ['20 pins at once', 0],
    ['20 pins 150 ms apart', 150],
  ]) {
    await driver.executeAsyncScript(
      `const [gap, done] = [arguments[0], arguments[arguments.length - 1]];
      window.__watch.peak = 0;
      (async () => {
        const ids = (await window.__QUILLCASE__.invoke('get_all_prompts')).slice(0, 20).map((p) => p.id);
        const runs = [];
        for (const id of ids) { runs.push(window.togglePin(id)); if (gap) await new Promise((r) => setTimeout(r, gap)); }
        await Promise.all(runs);
        done();
      })();`,
      gap,
    );
    const failed = await driver.executeScript(
      "return [...document.querySelectorAll('.notification')].filter((n) => n.textContent.startsWith('加载提示词失败')).length",
    );
    console.log(
      `${label}: at most ${await driver.executeScript('return window.__watch.peak')} large replies at once, ${failed} failed loads`,
    );
  }

  const before = mib(pid, 'VmRSS');
  await driver.executeScript(
    `window.__watch.hold = true;
    for (let i = 0; i < arguments[0]; i++) window.__QUILLCASE__.invoke('get_all_prompts');`,
    UNFETCHED,
  );
  await driver.wait(async () => (await driver.executeScript('return window.__watch.held')) >= UNFETCHED, 600000);
  const sentAt = Date.now();
  await sleep(1000);
  const held = mib(pid, 'VmRSS');
  const peak = mib(pid, 'VmHWM');
  await sleep(KEEP_S * 1000 - (Date.now() - sentAt) + EXPIRY_WAIT_S * 1000);
  const expired = mib(pid, 'VmRSS');
  await driver.executeScript('window.__watch.hold = false;');
  await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    window.__QUILLCASE__.invoke('get_all_prompts').then(() => done(), () => done());`);
  await sleep(1000);
  const next = mib(pid, 'VmRSS');
  const f = (x) => `${x.toFixed(0)} MiB`;
  console.log(
    `${UNFETCHED} replies never fetched: app RSS ${f(before)} before, ${f(held)} with them held (peak ${f(peak)}), ` +
      `${f(expired)} ${EXPIRY_WAIT_S} s after expiry, ${f(next)} after the next fetched reply`,
  );
} finally {
  await app.close();
  fs.rmSync(work, { recursive: true, force: true });
}
