// The dialogs own the keyboard, driven with real key presses in the real window: while the form,
// the detail view or a confirmation is open, the page behind is inert; the form focuses its
// first field; Tab and Shift+Tab stay in the topmost dialog; closing gives the focus back; keys
// behind a confirmation act on nothing, and a delete is sent once.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import * as h from './page_helpers.mjs';

let app;
let driver;
h.appPerSuite({}, async (started) => {
  ({ app, driver } = started);
  await h.sampleCards(driver);
});

// A test that failed half-way may leave a dialog open: start the next one from a fresh page.
beforeEach(async () => {
  const open = await h.script(driver, `return document.querySelector('.show, .confirm-modal') !== null`);
  if (open) {
    await h.reloadPage(driver);
    await h.waitUntil(async () => (await h.cardNames(driver)).length > 0, 'the cards');
  }
});

// Real key presses: modifiers held down around the last key.
const press = (...keys) => h.press(driver, ...keys);

// Typing goes to whatever has the focus.
const type = (text) => driver.actions().sendKeys(text).perform();

// Where the focus is: the element and the part of the page that holds it.
function focus() {
  return h.script(
    driver,
    `
    const a = document.activeElement;
    const where = !a || a === document.body ? 'nowhere'
      : a.closest('.confirm-modal') ? 'confirm'
      : a.closest('#detailModal') ? 'detail'
      : a.closest('#modal') ? 'form'
      : a.closest('.sidebar, .main-container') ? 'page' : 'elsewhere';
    const card = a && a.closest('.prompt-card');
    return { where, id: a ? a.id : '', title: a ? a.title || '' : '', card: card ? Number(card.dataset.id) : null,
             label: a && a.matches('button') ? a.textContent.trim() : '' };`,
  );
}

// A short name for the focused element, for comparing Tab walks.
const stop = (f) => f.id || f.title || f.label;

const isShown = (id) => h.script(driver, 'return document.getElementById(arguments[0]).classList.contains("show")', id);
// The inert flags of the elements that `selectors` name.
const inert = (...selectors) => h.script(driver, 'return arguments[0].map((s) => document.querySelector(s).inert)', selectors);
// The page behind the dialogs: the sidebar and the main container (not #app, which holds the form).
const pageInert = () => inert('.sidebar', '.main-container', '#app');
const openConfirms = () => h.script(driver, "return document.querySelectorAll('.confirm-modal').length");
const deleteLines = () =>
  app
    .stdout()
    .split('\n')
    .filter((line) => line.startsWith('Successfully deleted prompt with id:'));
const pinnedRows = () => h.sql(app.dataHome, 'SELECT id, pinned FROM prompts ORDER BY id');

async function clickSearchBox() {
  await h.click(driver, await h.byId(driver, 'searchInput'));
  assert.equal((await focus()).id, 'searchInput');
}

// Tabs from the search box until a card's delete button has the focus.
async function tabToDeleteButton() {
  await clickSearchBox();
  for (let i = 0; i < 40; i += 1) {
    await press(Key.TAB);
    const f = await focus();
    if (f.card !== null && f.title === '删除') return f;
  }
  throw new Error('Tab never reached a card delete button');
}

async function waitClosed(id) {
  await h.waitUntil(async () => !(await isShown(id)), `${id} closed`);
}

// Loads the page's own module and calls one of its exports without waiting for its promise.
function callModule(name, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const [name, args] = arguments;
     import('/assets/index-CUwnNE3Q.js').then((m) => { m[name](...args); done(true); }, (e) => done(String(e)));`,
    name,
    args,
  );
}

test('Ctrl+N: typing lands in the name field; Tab and Shift+Tab go round the form only; Escape gives the focus back', async () => {
  await clickSearchBox();
  await press(Key.CONTROL, 'n');
  await h.waitUntil(() => isShown('modal'), 'the form');
  assert.equal((await focus()).id, 'name');
  await type('键入的名称');
  assert.equal(await h.script(driver, "return document.getElementById('name').value"), '键入的名称');
  assert.equal(await h.script(driver, "return document.getElementById('searchInput').value"), '');
  // The sidebar and the main container are inert, the form (inside #app) is not.
  assert.deepEqual(await pageInert(), [true, true, false]);
  assert.deepEqual(await inert('#modal'), [false]);

  const forward = ['content', 'optimizePromptBtn', 'tags', 'source', 'notes', 'cancelBtn', '创建提示词', 'closeModal', 'name'];
  const walk = [];
  for (let i = 0; i < forward.length * 2; i += 1) {
    await press(Key.TAB);
    const f = await focus();
    assert.equal(f.where, 'form', `Tab ${i + 1} left the form: ${JSON.stringify(f)}`);
    walk.push(stop(f));
  }
  assert.deepEqual(walk, [...forward, ...forward]);
  const back = [];
  for (let i = 0; i < forward.length; i += 1) {
    await press(Key.SHIFT, Key.TAB);
    const f = await focus();
    assert.equal(f.where, 'form', `Shift+Tab ${i + 1} left the form: ${JSON.stringify(f)}`);
    back.push(stop(f));
  }
  assert.deepEqual(back, ['closeModal', '创建提示词', 'cancelBtn', 'notes', 'source', 'tags', 'optimizePromptBtn', 'content', 'name']);

  await press(Key.ESCAPE);
  await waitClosed('modal');
  assert.equal((await focus()).id, 'searchInput');
  assert.deepEqual(await pageInert(), [false, false, false]);
});

test('the create button puts the focus in the name field too; closing gives it back to the button', async () => {
  await clickSearchBox();
  // Tab from the search box passes the two header links to the create button.
  for (let i = 0; i < 20 && (await focus()).id !== 'createBtn'; i += 1) await press(Key.TAB);
  assert.equal((await focus()).id, 'createBtn');
  await press(Key.ENTER);
  await h.waitUntil(() => isShown('modal'), 'the form');
  assert.equal((await focus()).id, 'name');
  await h.click(driver, await h.byId(driver, 'cancelBtn'));
  await waitClosed('modal');
  assert.equal((await focus()).id, 'createBtn');
});

test('the detail view: Tab never reaches a card behind it; Escape gives the focus to the list', async () => {
  const before = await pinnedRows();
  const [first] = await h.script(driver, "return [...document.querySelectorAll('.prompt-card')].map((c) => Number(c.dataset.id))");
  await h.click(driver, await driver.findElement(By.css(`.prompt-card[data-id="${first}"] .card-content`)));
  await h.waitUntil(() => isShown('detailModal'), 'the detail view');
  assert.notEqual((await focus()).where, 'page');
  assert.deepEqual(await pageInert(), [true, true, false]);
  assert.deepEqual(await inert('#detailModal'), [false]);
  const seen = new Set();
  for (let i = 0; i < 12; i += 1) {
    await (i % 3 === 2 ? press(Key.SHIFT, Key.TAB) : press(Key.TAB));
    const f = await focus();
    assert.equal(f.where, 'detail', `Tab ${i + 1} left the detail view: ${JSON.stringify(f)}`);
    seen.add(stop(f));
  }
  assert.deepEqual([...seen].sort(), ['closeDetailModal', 'detailCopyBtn', 'detailEditBtn', 'detailPinBtn'].sort());
  await press(Key.ESCAPE);
  await waitClosed('detailModal');
  // The card that opened it takes no focus; the list does.
  assert.equal((await focus()).id, 'promptList');
  assert.deepEqual(await pinnedRows(), before);
});

test('behind a confirmation Space and Enter act on nothing; Escape gives the focus back to the card button', async () => {
  const before = await pinnedRows();
  const deletesBefore = deleteLines().length;
  const button = await tabToDeleteButton();
  await press(Key.ENTER);
  await h.waitUntil(async () => (await openConfirms()) === 1, 'the confirmation');
  // No button of the confirmation takes the focus, and nothing behind it keeps it.
  assert.equal((await focus()).where, 'nowhere');
  assert.deepEqual(await pageInert(), [true, true, false]);
  for (const key of [Key.SPACE, Key.ENTER, Key.SPACE, Key.ENTER, Key.SPACE]) await press(key);
  // Nothing may follow the keys a moment later either: wait a moment to show that nothing does.
  await h.sleep(300);
  assert.equal(await openConfirms(), 1, 'a key behind the confirmation opened another one');
  assert.deepEqual(await pinnedRows(), before, 'a key behind the confirmation changed a pin');
  assert.equal(deleteLines().length, deletesBefore);

  await press(Key.ESCAPE);
  await h.waitUntil(async () => (await openConfirms()) === 0, 'the confirmation closed');
  const after = await focus();
  assert.deepEqual([after.card, after.title], [button.card, '删除']);
  assert.deepEqual(await pageInert(), [false, false, false]);
  assert.equal((await h.cardNames(driver)).length, 8);
});

test('Enter presses around a delete confirmation send one delete_prompt; the focus then goes to the list', async () => {
  const deletesBefore = deleteLines().length;
  const button = await tabToDeleteButton();
  await press(Key.ENTER);
  await h.waitUntil(async () => (await openConfirms()) === 1, 'the confirmation');
  for (let i = 0; i < 3; i += 1) await press(Key.ENTER);
  assert.equal(await openConfirms(), 1);

  // Tab reaches the confirmation's own buttons only: cancel, then OK, then round again.
  const walk = [];
  for (let i = 0; i < 3; i += 1) {
    await press(Key.TAB);
    const f = await focus();
    assert.equal(f.where, 'confirm', JSON.stringify(f));
    walk.push(f.id);
  }
  assert.deepEqual(walk, ['confirmCancel', 'confirmOk', 'confirmCancel']);
  await press(Key.TAB);
  assert.equal((await focus()).id, 'confirmOk');
  // The first Enter answers; the next two find nothing to act on.
  for (let i = 0; i < 3; i += 1) await press(Key.ENTER);
  await h.waitCardCount(driver, 7);
  // A second question or delete may not follow either: wait a moment to show that none does.
  await h.sleep(500);
  assert.equal(await openConfirms(), 0, 'a second confirmation opened');
  const lines = deleteLines().slice(deletesBefore);
  assert.deepEqual(lines, [`Successfully deleted prompt with id: ${button.card}, rows affected: 1`]);
  // The button that asked is gone with its card: the list has the focus.
  await h.waitUntil(async () => (await focus()).id === 'promptList', 'the focus on the list');
});

test('after a delete confirmed, done or refused, the page behind is back: not inert, scrolling, the focus where it was', async () => {
  // The page behind comes back only once the delete has been sent; also when it is refused.
  const victim = await h.invokeOk(driver, 'create_prompt', { name: 'E2E victim', source: null, notes: null, tags: [], content: 'x' });
  const cases = [
    { name: 'done', id: victim, notice: (t) => t === '删除成功' },
    { name: 'refused', id: 'not an id', notice: (t) => t.startsWith('删除失败: ') },
  ];
  for (const c of cases) {
    await h.clearNotices(driver);
    await clickSearchBox();
    await h.script(driver, 'window.deletePrompt(arguments[0])', c.id);
    await h.waitUntil(async () => (await openConfirms()) === 1, `${c.name}: the confirmation`);
    assert.deepEqual(await pageInert(), [true, true, false], c.name);
    await h.click(driver, await h.byId(driver, 'confirmOk'));
    const text = await h.waitNoticeMatching(driver, (t) => t.startsWith('删除'), `${c.name}: the notice`);
    assert.ok(c.notice(text), `${c.name}: ${text}`);
    await h.waitUntil(async () => (await h.cardNames(driver)).length > 0, `${c.name}: the cards`);
    await h.waitUntil(async () => (await pageInert()).every((x) => x === false), `${c.name}: the page behind back`);
    assert.equal(await h.script(driver, 'return document.body.style.overflow'), '', c.name);
    assert.equal(await openConfirms(), 0, c.name);
    assert.equal((await focus()).id, 'searchInput', c.name);
  }
});

test('a confirmation above the form owns Tab; cancelling it gives the focus back to the form field', async () => {
  await clickSearchBox();
  await press(Key.CONTROL, 'n');
  await h.waitUntil(() => isShown('modal'), 'the form');
  await type('abc');
  await callModule('showConfirm', '确定吗？');
  await h.waitUntil(async () => (await openConfirms()) === 1, 'the confirmation');
  assert.equal((await focus()).where, 'nowhere');
  // The form under the confirmation is inert too.
  assert.deepEqual(await pageInert(), [true, true, false]);
  assert.deepEqual(await inert('#modal'), [true]);
  // Tab, Shift+Tab, Tab: cancel, OK (round backwards), cancel.
  const walk = [];
  for (let i = 0; i < 3; i += 1) {
    await (i === 1 ? press(Key.SHIFT, Key.TAB) : press(Key.TAB));
    const f = await focus();
    assert.equal(f.where, 'confirm', JSON.stringify(f));
    walk.push(f.id);
  }
  assert.deepEqual(walk, ['confirmCancel', 'confirmOk', 'confirmCancel']);
  // Enter on the focused cancel button answers no.
  await press(Key.ENTER);
  await h.waitUntil(async () => (await openConfirms()) === 0, 'the confirmation closed');
  assert.equal(await isShown('modal'), true);
  assert.equal((await focus()).id, 'name');
  assert.equal(await h.script(driver, "return document.getElementById('name').value"), 'abc');
  assert.deepEqual(await pageInert(), [true, true, false]);
  assert.deepEqual(await inert('#modal'), [false]);

  // Escape with both open closes both, and the focus goes back to where it was before the form.
  await callModule('showConfirm', '确定吗？');
  await h.waitUntil(async () => (await openConfirms()) === 1, 'the confirmation');
  await press(Key.ESCAPE);
  await waitClosed('modal');
  assert.equal(await openConfirms(), 0);
  assert.equal((await focus()).id, 'searchInput');
});

test('Ctrl+F reaches the search box behind an open dialog; Tab from it goes back into the dialog', async () => {
  await clickSearchBox();
  await type('zz');
  await press(Key.CONTROL, 'n');
  await h.waitUntil(() => isShown('modal'), 'the form');
  assert.equal((await focus()).id, 'name');
  await press(Key.CONTROL, 'f');
  const selection = await h.script(driver, 'const a = document.activeElement; return [a.id, a.selectionStart, a.selectionEnd];');
  assert.deepEqual(selection, ['searchInput', 0, 2]);
  assert.equal(await isShown('modal'), true);
  await press(Key.TAB);
  const f = await focus();
  assert.equal(f.where, 'form', JSON.stringify(f));
  assert.deepEqual(await pageInert(), [true, true, false]);
  assert.deepEqual(await inert('#modal'), [false]);
  await press(Key.ESCAPE);
  await waitClosed('modal');
  assert.equal((await focus()).id, 'searchInput');
  await h.script(driver, "const s = document.getElementById('searchInput'); s.value = ''; s.dispatchEvent(new Event('input'));");
});
