// Helpers shared by the page tests: waiting on the page, notices, direct
// command calls over the bridge, the store file, xdotool and xclip.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { display } from './harness.mjs';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` (an async function) until it returns a truthy value.
export async function waitUntil(probe, what, timeout = 10000, interval = 100) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    last = await probe();
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await sleep(interval);
  }
}

export function script(driver, source, ...args) {
  return driver.executeScript(source, ...args);
}

// The names on the cards, in list order.
export function cardNames(driver) {
  return script(driver, "return [...document.querySelectorAll('#promptList .prompt-card .card-title')].map(e => e.textContent)");
}

export async function waitCardCount(driver, count) {
  await waitUntil(async () => (await cardNames(driver)).length === count, `${count} cards`);
  return cardNames(driver);
}

export function noticeTexts(driver) {
  return script(driver, "return [...document.querySelectorAll('.notification')].map(n => n.textContent)");
}

// Waits until a notice with exactly this text is in the page.
export async function waitNotice(driver, text, timeout = 10000) {
  await waitUntil(async () => (await noticeTexts(driver)).includes(text), `notice ${JSON.stringify(text)}`, timeout, 50);
}

// Waits for a notice whose text passes `test`; returns its text.
export async function waitNoticeMatching(driver, test, what, timeout = 10000) {
  return waitUntil(async () => (await noticeTexts(driver)).find(test), what, timeout, 50);
}

// Removes every notice, so the next wait sees only new ones.
export function clearNotices(driver) {
  return script(driver, "document.querySelectorAll('.notification').forEach(n => n.remove())");
}

// Calls a command over the page's bridge; resolves { ok } or { err }.
export function invoke(driver, cmd, args = {}) {
  return driver.executeAsyncScript(
    `const [cmd, args, done] = arguments;
     window.__QUILLCASE__.invoke(cmd, args).then(v => done({ ok: v === undefined ? null : v }), e => done({ err: String(e) }));`,
    cmd,
    args,
  );
}

export async function invokeOk(driver, cmd, args = {}) {
  const reply = await invoke(driver, cmd, args);
  if ('err' in reply) throw new Error(`${cmd} failed: ${reply.err}`);
  return reply.ok;
}

// Reloads the page and waits for the first list.
export async function reloadPage(driver) {
  await driver.navigate().refresh();
  await waitUntil(
    async () => script(driver, "return document.querySelectorAll('#promptList > *').length > 0"),
    'the list after reload',
  );
}

export function storePath(dataHome) {
  return path.join(dataHome, 'com.norvelle.quillcase', 'prompts.db');
}

// Runs a query on the store file with the sqlite3 shell; returns rows as objects.
export function sql(dataHome, query) {
  const out = execFileSync('sqlite3', ['-json', storePath(dataHome), query]).toString().trim();
  return out === '' ? [] : JSON.parse(out);
}

function x11Env() {
  return { ...process.env, DISPLAY: display() };
}

export function xdotool(...args) {
  return execFileSync('xdotool', args, { env: x11Env() }).toString();
}

// Ids of the visible X windows that have a name.
export function visibleWindows() {
  try {
    return new Set(xdotool('search', '--onlyvisible', '--name', '').trim().split('\n').filter(Boolean));
  } catch {
    return new Set();
  }
}

// Waits for a visible window that was not in `before`; returns its id.
export async function waitNewWindow(before, what = 'a new window', timeout = 15000) {
  return waitUntil(() => [...visibleWindows()].find((id) => !before.has(id)), what, timeout, 200);
}

export async function waitWindowGone(id, timeout = 10000) {
  await waitUntil(() => !visibleWindows().has(id), `window ${id} to close`, timeout, 200);
}

export function clipboardText() {
  return execFileSync('xclip', ['-o', '-selection', 'clipboard', '-target', 'UTF8_STRING'], { env: x11Env() }).toString();
}

// Points at an element (hover-only parts of the page: card buttons, the drop-down).
// The pointer first leaves for the window's corner: a move to where it already
// is (the same spot after a reload) sends no event and so sets no hover.
export async function hover(driver, element) {
  await driver.actions({ async: true }).move({ x: 1, y: 1 }).move({ origin: element }).perform();
}

export async function byId(driver, id) {
  return driver.findElement(By.id(id));
}

// Waits until an element's fade has ended: fully opaque, or hidden.
export async function waitOpaque(driver, selector) {
  await waitUntil(
    () => script(driver, 'const e = document.querySelector(arguments[0]); return !!e && getComputedStyle(e).opacity === "1"', selector),
    `${selector} shown`,
  );
}

export async function waitHidden(driver, selector) {
  await waitUntil(
    () => script(driver, 'const e = document.querySelector(arguments[0]); return !e || getComputedStyle(e).visibility === "hidden"', selector),
    `${selector} hidden`,
  );
}

const RETRIED = new Set(['ElementNotInteractableError', 'ElementClickInterceptedError', 'MoveTargetOutOfBoundsError']);

// Runs a WebDriver interaction on an element scrolled to the middle of its
// scroll area, retrying while a fade or a scroll is still under way.
export async function interact(driver, element, action, tries = 10) {
  for (let attempt = 1; ; attempt += 1) {
    await script(driver, "arguments[0].scrollIntoView({ block: 'center', inline: 'center' })", element);
    try {
      return await action(element);
    } catch (error) {
      if (!RETRIED.has(error.name) || attempt >= tries) throw error;
      await sleep(200);
    }
  }
}

export const click = (driver, element) => interact(driver, element, (e) => e.click());

// Ends the app; a temp file the web engine is still writing while its
// folder is removed is not a test failure.
export async function closeApp(app) {
  try {
    await app.close();
  } catch (error) {
    if (error.code !== 'ENOTEMPTY') throw error;
  }
}
