// Helpers for the tests of the running app (harness.mjs starts and ends it): waiting, the app's
// session for a suite, scripts and command calls in the page, cards and notices, keys and
// pointer, the store file, and the X windows and clipboard of the virtual display.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before } from 'node:test';
import { By } from 'selenium-webdriver';
import { display, launchApp } from './harness.mjs';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// How long a wait for something the page or the app does may take by default: generous, since a
// busy machine (several windows at once, builds beside them) slows everything down; a condition
// that holds returns at once.
export const PATIENCE = 30000;

// Polls `probe` (an async function) until it returns a truthy value.
export async function waitUntil(probe, what, timeout = PATIENCE, interval = 100) {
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

// The texts of the notices in the page now.
export function noticeTexts(driver) {
  return script(driver, "return [...document.querySelectorAll('.notification')].map(n => n.textContent)");
}

// The notices in the page now and those shown since the last clearNotices on this page (a
// notice lives three seconds: a busy machine may not look in time), as { text, className }.
export function shownNotices(driver) {
  return script(
    driver,
    `
    const now = [...document.querySelectorAll('.notification')].map((n) => ({ text: n.textContent, className: n.className }));
    return [...now, ...(window.__e2eNoticeLog ?? [])];`,
  );
}

async function shownNoticeTexts(driver) {
  return (await shownNotices(driver)).map((n) => n.text);
}

// Waits until a notice with exactly this text is in the page, or was since the last clear.
export async function waitNotice(driver, text, timeout = PATIENCE) {
  await waitUntil(async () => (await shownNoticeTexts(driver)).includes(text), `notice ${JSON.stringify(text)}`, timeout, 50);
}

// Waits for a notice whose text passes `test` (in the page, or shown since the last clear);
// returns its text.
export async function waitNoticeMatching(driver, test, what, timeout = PATIENCE) {
  return waitUntil(async () => (await shownNoticeTexts(driver)).find(test), what, timeout, 50);
}

// Starts a fresh record of the notices the page adds to its body from now on.
const WATCH_NOTICES = `
  window.__e2eNoticeLog = [];
  if (!window.__e2eNoticeWatch) {
    window.__e2eNoticeWatch = new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (node instanceof Element && node.matches('.notification')) {
            window.__e2eNoticeLog.push({ text: node.textContent, className: node.className });
          }
        }
      }
    });
    window.__e2eNoticeWatch.observe(document.body, { childList: true });
  }`;

// Records the notices shown from now on; the notices already there stay.
export function watchNotices(driver) {
  return script(driver, WATCH_NOTICES);
}

// Removes every notice and starts a fresh record, so the next wait sees only new ones, even one
// that has come and gone before it looks.
export function clearNotices(driver) {
  return script(driver, `document.querySelectorAll('.notification').forEach(n => n.remove()); ${WATCH_NOTICES}`);
}

// Counts the elements that match `selector`, inside the page (element handles of short-lived
// elements such as notices can go stale between a find and its reply).
export function countOf(driver, selector) {
  return script(driver, 'return document.querySelectorAll(arguments[0]).length', selector);
}

// Starts the app before the tests of the enclosing suite (a describe block, or the file) and
// ends it after them. `launch` holds launchApp's options, or is a function that gives them when
// the suite starts; `started({ app, driver })` runs once the page has loaded: it hands the
// session to the tests and waits for what they start from.
export function appPerSuite(launch, started) {
  let app;
  before(async () => {
    app = await launchApp(typeof launch === 'function' ? launch() : launch);
    await started({ app, driver: app.driver });
  });
  after(() => app?.close());
}

// The eight sample prompts of a fresh library are on the page.
export const sampleCards = (driver) => waitCardCount(driver, 8);

const BUILT = Symbol('arguments built in the page');

// Arguments that the page itself builds: `body` is a function body returning them (typed
// arrays, lone surrogates and other values that WebDriver cannot carry).
export const builtInPage = (body) => ({ [BUILT]: body });

// Calls a command over the page's bridge. `args` is a JSON value, builtInPage(...), or absent
// (the bridge's own default then applies). Resolves ['ok', value] or ['err', the rejection's
// typeof, its text].
// Loads `url` in a frame inside the app's page (id "foreign") and waits for its load.
export function loadForeignFrame(driver, url) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const frame = document.createElement('iframe');
     frame.id = 'foreign';
     frame.onload = () => done();
     frame.src = arguments[0];
     document.body.appendChild(frame);`,
    url,
  );
}

export function invoke(driver, command, args) {
  const build = args?.[BUILT] === undefined ? 'arguments[1] ?? undefined' : `(function () { ${args[BUILT]} })()`;
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = ${build};
     window.__QUILLCASE__.invoke(arguments[0], args)
       .then((v) => done(['ok', v]), (e) => done(['err', typeof e, String(e)]));`,
    command,
    args?.[BUILT] === undefined ? (args ?? null) : null,
  );
}

// The value of a command that must succeed; throws with the rejection's text.
export async function invokeOk(driver, command, args) {
  const [state, value, text] = await invoke(driver, command, args);
  if (state !== 'ok') throw new Error(`${command} rejected: ${text}`);
  return value;
}

// Whether the page's start-up has ended: its last step, after the list is complete, draws the
// theme button's icon afresh (the document's own button holds its icon between white space, the
// drawn one alone).
export function startedUp(driver) {
  return script(driver, "return document.getElementById('themeToggle').childNodes.length === 1");
}

// Reloads the page and waits until its start-up has drawn the list and ended.
export async function reloadPage(driver) {
  await driver.navigate().refresh();
  await waitUntil(
    async () => (await script(driver, "return document.querySelectorAll('#promptList > *').length > 0")) && startedUp(driver),
    'the list after reload',
  );
}

export function storePath(dataHome) {
  return path.join(dataHome, 'com.norvelle.quillcase', 'prompts.db');
}

// Runs a query on the store file with the sqlite3 shell; returns rows as objects.
export function sql(dataHome, query) {
  const out = execFileSync('sqlite3', ['-json', storePath(dataHome), query])
    .toString()
    .trim();
  return out === '' ? [] : JSON.parse(out);
}

function x11Env() {
  return { ...process.env, DISPLAY: display() };
}

export function xdotool(...args) {
  return execFileSync('xdotool', args, { env: x11Env() }).toString();
}

// The id of the app's main window on the virtual display.
export function appWindow() {
  return xdotool('search', '--onlyvisible', '--name', '^Quillcase$').trim().split('\n')[0];
}

// Presses keys on the X server's own keyboard (XTest), as a user does, with the app's window
// given the input focus first; `keys` in xdotool's names ("Tab", "shift+Tab", "ctrl+n").
export function realKey(keys) {
  xdotool('windowfocus', '--sync', appWindow(), 'key', keys);
}

// Moves the X server's own pointer to the point (x, y) of the app's window; with `click`, then
// presses and releases its first button there.
export function realPointer(x, y, click = false) {
  xdotool('mousemove', '--window', appWindow(), String(Math.round(x)), String(Math.round(y)), ...(click ? ['click', '1'] : []));
}

// The colours ("#RRGGBB") of the app window's pixels in column `x`, from the top down, as the X
// server shows them.
export function windowColumn(x) {
  const geometry = xdotool('getwindowgeometry', appWindow()).match(/Geometry: (\d+)x(\d+)/);
  const text = execFileSync('import', ['-window', appWindow(), '-crop', `1x${geometry[2]}+${Math.round(x)}+0`, '-depth', '8', 'txt:-'], {
    env: x11Env(),
  }).toString();
  return text
    .split('\n')
    .slice(1)
    .filter(Boolean)
    .map((line) => line.match(/#[0-9A-Fa-f]{6}/)[0].toUpperCase());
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
export async function waitNewWindow(before, what = 'a new window', timeout = PATIENCE) {
  return waitUntil(() => [...visibleWindows()].find((id) => !before.has(id)), what, timeout, 200);
}

export async function waitWindowGone(id, timeout = PATIENCE) {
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
    () =>
      script(driver, 'const e = document.querySelector(arguments[0]); return !e || getComputedStyle(e).visibility === "hidden"', selector),
    `${selector} hidden`,
  );
}

// Whether an element, the elements around it and those inside it have ended their animations
// and transitions (endless ones, such as a pulsing icon, aside): a dialog that slides or scales
// in moves its buttons until then, and a click aimed at one could land beside it.
const STILL = `
  const e = arguments[0];
  return document.getAnimations().every((a) => {
    const target = a.effect && a.effect.target;
    if (!target || !(target.contains(e) || e.contains(target))) return true;
    return a.playState !== 'running' || a.effect.getComputedTiming().endTime === Infinity;
  });`;

// Waits until the element (or the first one matching a selector) stands still.
export async function waitStill(driver, elementOrSelector) {
  const element = typeof elementOrSelector === 'string' ? await driver.findElement(By.css(elementOrSelector)) : elementOrSelector;
  await waitUntil(() => script(driver, STILL, element), 'the element to stand still', PATIENCE, 50);
}

const RETRIED = new Set(['ElementNotInteractableError', 'ElementClickInterceptedError', 'MoveTargetOutOfBoundsError']);

// Runs a WebDriver interaction on an element scrolled to the middle of its scroll area, once it
// and its dialog stand still; tried again while a fade or a scroll that began since is under way.
export async function interact(driver, element, action, tries = 10) {
  for (let attempt = 1; ; attempt += 1) {
    await script(driver, "arguments[0].scrollIntoView({ block: 'center', inline: 'center' })", element);
    await waitStill(driver, element);
    try {
      return await action(element);
    } catch (error) {
      if (!RETRIED.has(error.name) || attempt >= tries) throw error;
      await sleep(200);
    }
  }
}

export const click = (driver, element) => interact(driver, element, (e) => e.click());

// Real key presses: the modifiers held down around the last key.
export function press(driver, ...keys) {
  let chain = driver.actions();
  const modifiers = keys.slice(0, -1);
  for (const m of modifiers) chain = chain.keyDown(m);
  chain = chain.sendKeys(keys[keys.length - 1]);
  for (const m of modifiers.reverse()) chain = chain.keyUp(m);
  return chain.perform();
}
