// The page as a keyboard and mouse user meets it, with real input in the real window: keyboard
// focus always shows (a card's buttons appear while one of them has it), the form lies above the
// detail view, nothing reaches the page behind a dialog (keys, the wheel, the rest of a double
// click), every dialog opens at its top, and the pin mark leaves a pinned card's buttons alone.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key, Origin } from 'selenium-webdriver';
import * as h from './page_helpers.mjs';

let app;
let driver;
// The prompts the suite adds to the eight samples: enough for a page that scrolls, one with a
// content long enough to scroll in the detail view, one pinned.
const EXTRA = 30;
let longId;
let pinnedId;
// Two clicks count as a double click when the second comes within the double-click time: a
// generous one, so that a busy machine that delays the second click still sends a double click.
const DOUBLE_CLICK_MS = 2000;
h.appPerSuite({ gtkSettings: { 'gtk-double-click-time': DOUBLE_CLICK_MS } }, async (started) => {
  ({ app, driver } = started);
  await h.sampleCards(driver);
  for (let i = 0; i < EXTRA; i += 1) {
    await h.invokeOk(driver, 'create_prompt', {
      name: `E2E 卡片 ${i}`,
      source: null,
      notes: null,
      tags: [],
      content: `内容 ${i} `.repeat(30),
    });
  }
  longId = await h.invokeOk(driver, 'create_prompt', {
    name: 'E2E 长内容',
    source: 'https://example.org',
    notes: '备注',
    tags: ['长'],
    content: Array.from({ length: 200 }, (_, i) => `第 ${i} 行`).join('\n'),
  });
  pinnedId = await h.invokeOk(driver, 'create_prompt', { name: 'E2E 置顶', source: null, notes: null, tags: [], content: '置顶的内容' });
  await h.invokeOk(driver, 'toggle_pin', { id: pinnedId });
  await h.reloadPage(driver);
  await h.waitCardCount(driver, 8 + EXTRA + 2);
});

const isShown = (id) => h.script(driver, 'return document.getElementById(arguments[0]).classList.contains("show")', id);
const openConfirms = () => h.script(driver, "return document.querySelectorAll('.confirm-modal').length");
const anyDialog = () => h.script(driver, "return document.querySelector('#modal.show, #detailModal.show, .confirm-modal') !== null");
const press = (...keys) => h.press(driver, ...keys);
const type = (text) => driver.actions().sendKeys(text).perform();
// The pointer leaves for the sidebar's top corner, away from every card and dialog button.
const pointerAway = () => driver.actions().move({ x: 1, y: 1, origin: Origin.VIEWPORT }).perform();

// A test that failed half-way may leave a dialog open or the page scrolled: start afresh.
beforeEach(async () => {
  if (await anyDialog()) {
    await h.reloadPage(driver);
  }
  await h.script(driver, 'window.scrollTo(0, 0); document.activeElement.blur()');
  await pointerAway();
});

async function waitClosed(id) {
  await h.waitUntil(async () => !(await isShown(id)), `${id} closed`);
}

// The focused element, whether it shows as keyboard focus, its outline, and the card it is on.
function focus() {
  return h.script(
    driver,
    `
    const a = document.activeElement;
    const card = a && a.closest('.prompt-card');
    const style = getComputedStyle(a);
    return { id: a.id, title: a.title || '', card: card ? Number(card.dataset.id) : null,
             visible: a.matches(':focus-visible'), outline: style.outlineStyle + ' ' + style.outlineWidth };`,
  );
}

// The focus once its ring has grown in (buttons fade their look in, the ring too).
async function settledFocus() {
  let f;
  await h.waitUntil(async () => {
    f = await focus();
    return f.outline.startsWith('none') || f.outline === 'solid 2px';
  }, 'the focus look');
  return f;
}

// The computed opacity of each card's button row, by prompt id.
function actionOpacities() {
  return h.script(
    driver,
    `
    const out = {};
    for (const card of document.querySelectorAll('#promptList > .prompt-card'))
      out[card.dataset.id] = getComputedStyle(card.querySelector('.card-actions')).opacity;
    return out;`,
  );
}

async function waitActionsOpacity(id, value) {
  await h.waitUntil(async () => (await actionOpacities())[id] === value, `card ${id} buttons at opacity ${value}`);
}

// Tabs from the search box until the focus is on a card button with this title.
async function tabToCardButton(title) {
  await h.click(driver, await h.byId(driver, 'searchInput'));
  await pointerAway();
  for (let i = 0; i < 40; i += 1) {
    await press(Key.TAB);
    const f = await focus();
    if (f.card !== null && f.title === title) return f;
  }
  throw new Error(`Tab never reached a card button ${title}`);
}

// Points at a card until its buttons show, then returns the button with this title.
async function cardButtonUnderPointer(id, title) {
  const selector = `.prompt-card[data-id="${id}"]`;
  await h.waitUntil(async () => {
    const card = await driver.findElement(By.css(selector));
    await h.script(driver, "arguments[0].scrollIntoView({ block: 'center' })", card);
    await h.interact(driver, card, (e) => h.hover(driver, e));
    return h.waitUntil(async () => (await actionOpacities())[id] === '1', `${selector} buttons`, 2000, 50).catch(() => false);
  }, `${selector} buttons under the pointer`);
  return driver.findElement(By.css(`${selector} .card-actions button[title="${title}"]`));
}

test('keyboard focus shows: a card button with it shows its row and a ring; the form buttons get the ring', async () => {
  const f = await tabToCardButton('复制');
  assert.equal(f.visible, true);
  assert.equal((await settledFocus()).outline, 'solid 2px');
  await waitActionsOpacity(f.card, '1');
  const others = Object.entries(await actionOpacities()).filter(([id]) => Number(id) !== f.card);
  assert.ok(others.length > 0 && others.every(([, value]) => value === '0'), JSON.stringify(others));
  // Tab on to the next button of the same card: the row stays.
  await press(Key.TAB);
  assert.equal((await focus()).card, f.card);
  assert.equal((await actionOpacities())[f.card], '1');

  // The form's own buttons, reached by Tab, show the ring; its fields keep their own look.
  await press(Key.CONTROL, 'n');
  await h.waitUntil(() => isShown('modal'), 'the form');
  const rings = {};
  for (let i = 0; i < 9; i += 1) {
    await press(Key.TAB);
    const g = await settledFocus();
    rings[g.id || g.title || 'submit'] = g.outline;
  }
  for (const id of ['optimizePromptBtn', 'cancelBtn', 'submit', 'closeModal'])
    assert.equal(rings[id], 'solid 2px', `${id}: ${JSON.stringify(rings)}`);
  for (const id of ['content', 'tags', 'source', 'notes']) assert.equal(rings[id].split(' ')[0], 'none', `${id}: ${JSON.stringify(rings)}`);
  await press(Key.ESCAPE);
  await waitClosed('modal');
});

// What shows an element's focus: its outline, shadow and border colour.
const LOOK = (name) =>
  `const s = getComputedStyle(${name}); return [s.outlineStyle, s.outlineWidth, s.outlineColor, s.boxShadow, s.borderColor].join(' / ');`;

// The look of every control of a dialog, by its id (the submit button by its class).
function controlLooks(root) {
  return h.script(
    driver,
    `
    const out = {};
    for (const e of document.querySelectorAll(arguments[0] + ' :is(button, input, textarea)')) {
      out[e.id || e.className] = (() => { ${LOOK('e')} })();
    }
    return out;`,
    root,
  );
}

// The focused element: its id (or class), whether it matches :focus-visible, its look, and whether
// a fade on it is still under way.
const focused = () =>
  h.script(
    driver,
    `
    const a = document.activeElement;
    if (!a || a === document.body) return null;
    const look = (() => { ${LOOK('a')} })();
    const moving = a.getAnimations().some((x) => x.playState === 'running' && x.effect.getComputedTiming().endTime !== Infinity);
    return { key: a.id || a.className, visible: a.matches(':focus-visible'), look, moving };`,
  );

// Whether the focused element shows the look keyboard focus gives it, unlike its look without the
// focus: the ring on buttons, the written focus border and shadow on the text boxes (both in the
// primary colour).
const PRIMARY = 'rgb(0, 123, 255)';
const TEXT_BOXES = ['name', 'content', 'tags', 'source', 'notes'];
function showsFocus(f, rest) {
  const [style, width, colour, shadow, border] = f.look.split(' / ');
  const written = TEXT_BOXES.includes(f.key)
    ? border === PRIMARY && / 0px 0px 0px 3px$/.test(shadow)
    : f.visible && style === 'solid' && width === '2px' && colour === PRIMARY;
  return written && f.look !== rest[f.key];
}

// Waits until the focus has moved on from `previous` to an element showing its focus look (some
// buttons fade their whole look in, the ring too); returns that element.
async function keyFocus(previous, rest, what) {
  let f = null;
  try {
    await h.waitUntil(async () => {
      f = await focused();
      return f !== null && f.key !== previous && showsFocus(f, rest);
    }, 'the focus look');
  } catch {
    assert.fail(`${what}: after ${previous} no focus look: ${JSON.stringify(f)}, without the focus ${f && rest[f.key]}`);
  }
  return f;
}

const centre = (selector) =>
  h.script(
    driver,
    'const b = document.querySelector(arguments[0]).getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]',
    selector,
  );

// Keys and clicks, from the X server (a user's keyboard and mouse) or from WebDriver.
const INPUT = {
  real: {
    tab: (back) => h.realKey(back ? 'shift+Tab' : 'Tab'),
    click: async (selector) => h.realPointer(...(await centre(selector)), true),
    ctrlN: () => h.realKey('ctrl+n'),
  },
  webdriver: {
    tab: (back) => (back ? press(Key.SHIFT, Key.TAB) : press(Key.TAB)),
    click: async (selector) => h.click(driver, await driver.findElement(By.css(selector))),
    ctrlN: () => press(Key.CONTROL, 'n'),
  },
};

// The dialogs, how they open, the controls Tab goes round, and a button a click may press there
// without closing it.
const DIALOGS = {
  form: {
    root: '#modal',
    open: { pointer: (input) => input.click('#createBtn'), key: (input) => input.ctrlN() },
    stops: ['closeModal', 'name', 'content', 'optimizePromptBtn', 'tags', 'source', 'notes', 'cancelBtn', 'btn-submit'],
    // With the content box empty it only says so.
    pressable: '#optimizePromptBtn',
  },
  detail: {
    root: '#detailModal',
    open: { pointer: (input) => input.click('#promptList > .prompt-card .card-content') },
    stops: ['closeDetailModal', 'detailCopyBtn', 'detailEditBtn', 'detailPinBtn'],
    pressable: '#detailCopyBtn',
  },
};

const FOCUS_CASES = [
  { dialog: 'form', opened: 'pointer', input: 'real' },
  { dialog: 'form', opened: 'pointer', input: 'webdriver' },
  { dialog: 'form', opened: 'key', input: 'real', back: true },
  { dialog: 'form', opened: 'key', input: 'webdriver' },
  { dialog: 'detail', opened: 'pointer', input: 'real' },
  { dialog: 'detail', opened: 'pointer', input: 'webdriver', back: true },
];

test('Tab and Shift+Tab through the form and the detail view show a focus look on every control, however the dialog opened; a click shows none', async () => {
  for (const c of FOCUS_CASES) {
    const what = `${c.dialog} opened by the ${c.opened}, ${c.back ? 'Shift+Tab' : 'Tab'} from ${c.input}`;
    const dialog = DIALOGS[c.dialog];
    const input = INPUT[c.input];
    await h.script(driver, 'window.scrollTo(0, 0); document.activeElement.blur()');
    await pointerAway();
    // Each control's look without the focus (and without the pointer over it).
    const rest = await controlLooks(dialog.root);
    await dialog.open[c.opened](input);
    await h.waitOpaque(driver, dialog.root);
    await h.waitStill(driver, `${dialog.root} .modal-container`);
    h.realPointer(1, 1);
    let f = null;
    if (c.dialog === 'form') {
      // The form's first field takes the focus as it opens, with its look.
      f = (await keyFocus(null, rest, what)).key;
      assert.equal(f, 'name', what);
    }
    const reached = new Set();
    for (let i = 0; i < dialog.stops.length; i += 1) {
      await input.tab(c.back);
      f = (await keyFocus(f, rest, what)).key;
      reached.add(f);
    }
    assert.deepEqual([...reached].sort(), [...dialog.stops].sort(), `${what}: Tab went round these`);

    // A click after the keys shows nothing: the pressed button takes the focus without a ring.
    await h.clearNotices(driver);
    await INPUT.real.click(dialog.pressable);
    await h.waitUntil(async () => (await h.countOf(driver, '.notification')) > 0, `${what}: the click's notice`);
    h.realPointer(1, 1);
    const pressed = await h.waitUntil(async () => {
      const g = await focused();
      return g !== null && g.key !== f && g;
    }, `${what}: the focus on the pressed button`);
    const ring = (look) => look.split(' / ')[0];
    assert.deepEqual([`#${pressed.key}`, pressed.visible, ring(pressed.look)], [dialog.pressable, false, ring(rest[pressed.key])], what);
    await h.clearNotices(driver);
    await press(Key.ESCAPE);
    await h.waitHidden(driver, dialog.root);
  }
});

test('the pointer alone shows nothing new: a clicked card button keeps the focus but hides with the pointer gone', async () => {
  const id = await h.script(driver, "return Number(document.querySelector('#promptList > .prompt-card').dataset.id)");
  const copy = await cardButtonUnderPointer(id, '复制');
  await copy.click();
  await h.waitNotice(driver, '已复制到剪贴板');
  const f = await focus();
  assert.deepEqual([f.card, f.title, f.visible], [id, '复制', false]);
  assert.equal(f.outline.split(' ')[0], 'none');
  await pointerAway();
  await waitActionsOpacity(id, '0');
  assert.equal((await focus()).title, '复制');
  await h.clearNotices(driver);
});

test('focus given back by Escape shows on the card button, also after a confirmation opened by the pointer', async () => {
  // Opened from the keyboard.
  const button = await tabToCardButton('删除');
  await press(Key.ENTER);
  await h.waitUntil(async () => (await openConfirms()) === 1, 'the confirmation');
  await press(Key.ESCAPE);
  await h.waitUntil(async () => (await openConfirms()) === 0, 'the confirmation closed');
  let f = await focus();
  assert.deepEqual([f.card, f.title, f.visible], [button.card, '删除', true]);
  await waitActionsOpacity(button.card, '1');

  // Opened by a click, answered by Escape.
  const id = await h.script(driver, "return Number(document.querySelectorAll('#promptList > .prompt-card')[3].dataset.id)");
  await (await cardButtonUnderPointer(id, '删除')).click();
  await h.waitUntil(async () => (await openConfirms()) === 1, 'the confirmation');
  await pointerAway();
  await press(Key.ESCAPE);
  await h.waitUntil(async () => (await openConfirms()) === 0, 'the confirmation closed');
  f = await focus();
  assert.deepEqual([f.card, f.title, f.visible], [id, '删除', true]);
  await waitActionsOpacity(id, '1');
});

test('Ctrl+N with the detail view open puts the form on top; Escape still closes the detail view first', async () => {
  await h.click(driver, await driver.findElement(By.css(`.prompt-card[data-id="${longId}"] .card-content`)));
  await h.waitUntil(() => isShown('detailModal'), 'the detail view');
  await press(Key.CONTROL, 'n');
  await h.waitUntil(() => isShown('modal'), 'the form');
  const onTop = () =>
    h.script(
      driver,
      `
    const box = document.querySelector('#modal .modal-container').getBoundingClientRect();
    return !!document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2).closest('#modal .modal-container');`,
    );
  assert.equal(await onTop(), true);
  assert.equal((await focus()).id, 'name');
  // The detail view under it is inert now, the form is not.
  assert.deepEqual(await h.script(driver, "return ['#modal', '#detailModal'].map((s) => document.querySelector(s).inert)"), [false, true]);
  // Typing and Tab stay in the form.
  await type('在上面');
  assert.equal(await h.script(driver, "return document.getElementById('name').value"), '在上面');
  await press(Key.TAB);
  assert.equal((await focus()).id, 'content');
  // A confirmation lies above both.
  await h.script(driver, 'window.deletePrompt(arguments[0])', longId);
  await h.waitUntil(async () => (await openConfirms()) === 1, 'the confirmation');
  assert.equal(
    await h.script(
      driver,
      `
    const box = document.querySelector('.confirm-container').getBoundingClientRect();
    return !!document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2).closest('.confirm-container');`,
    ),
    true,
  );
  await h.click(driver, await h.byId(driver, 'confirmCancel'));
  await h.waitUntil(async () => (await openConfirms()) === 0, 'the confirmation closed');
  assert.equal(await onTop(), true);
  assert.equal((await focus()).id, 'content');

  await press(Key.ESCAPE);
  await waitClosed('detailModal');
  assert.equal(await isShown('modal'), true);
  assert.equal((await focus()).id, 'content');
  await press(Key.ESCAPE);
  await waitClosed('modal');
});

// The window's scroll position and the place of the first card in view: the list behind a dialog
// neither scrolls nor moves.
function pageState() {
  return h.script(
    driver,
    `
    const card = [...document.querySelectorAll('#promptList > .prompt-card')].find((c) => c.getBoundingClientRect().bottom > 100);
    const box = card.getBoundingClientRect();
    return { y: Math.round(window.scrollY), card: card.dataset.id, left: box.left, top: box.top, width: box.width };`,
  );
}

const SCROLL_KEYS = [Key.SPACE, Key.PAGE_DOWN, Key.END, Key.ARROW_DOWN, Key.PAGE_UP, Key.HOME, Key.ARROW_UP];

// Turns the mouse wheel by `notches` (down when positive) over the point (x, y) of the window,
// with real X input (WebDriver has no wheel here), until the page has seen the turns: the pointer
// goes there first, and turns that the window drops (now and then the first ones after other
// input) are turned again.
async function wheel(x, y, notches) {
  const win = h.appWindow();
  await h.script(
    driver,
    `
    if (!window.__inputWatched) {
      window.__inputWatched = true;
      window.__wheels = 0;
      window.addEventListener('mousemove', (e) => { window.__pointerAt = [e.clientX, e.clientY]; }, true);
      window.addEventListener('wheel', () => { window.__wheels += 1; }, { capture: true, passive: false });
    }`,
  );
  await h.waitUntil(
    async () => {
      const seen = await h.script(driver, 'window.__pointerAt = null; return window.__wheels');
      h.xdotool('mousemove', '--window', win, String(x + 1), String(y + 1), 'mousemove', '--window', win, String(x), String(y));
      await h.waitUntil(async () => {
        const at = await h.script(driver, 'return window.__pointerAt');
        return at !== null && at[0] === x && at[1] === y;
      }, `the pointer at ${x}, ${y}`);
      h.xdotool('click', '--repeat', String(Math.abs(notches)), '--delay', '20', notches > 0 ? '5' : '4');
      try {
        await h.waitUntil(async () => (await h.script(driver, 'return window.__wheels')) >= seen + Math.abs(notches), 'the wheel', 5000);
        return true;
      } catch {
        return false;
      }
    },
    `the wheel at ${x}, ${y}`,
    h.PATIENCE,
    0,
  );
  // The pointer leaves again, so no card stays under it (and raised by its hover look).
  h.xdotool('mousemove', '--window', win, '1', '1');
}

test('keys and the wheel do not scroll the page behind a dialog; its own areas still scroll; closing leaves the list in place', async () => {
  await h.script(driver, 'window.scrollTo(0, 600)');
  // Without a dialog the wheel and the keys do scroll the page.
  const start = await pageState();
  await wheel(600, 500, 3);
  await h.waitUntil(async () => (await pageState()).y > start.y, 'the wheel to scroll the page');
  await h.script(driver, 'document.activeElement.blur()');
  const keyed = await pageState();
  await press(Key.PAGE_DOWN);
  await h.waitUntil(async () => (await pageState()).y > keyed.y, 'PageDown to scroll the page');
  await h.script(driver, 'window.scrollTo(0, 600)');

  const dialogs = [
    {
      name: 'confirmation',
      open: () => h.script(driver, 'window.deletePrompt(arguments[0])', longId),
      isOpen: async () => (await openConfirms()) === 1,
      close: () => press(Key.ESCAPE),
      isClosed: async () => (await openConfirms()) === 0,
    },
    {
      name: 'detail view',
      open: () => h.script(driver, 'window.showPromptDetail(arguments[0])', longId),
      isOpen: () => isShown('detailModal'),
      // Its body and content box scroll under the wheel.
      root: '#detailModal',
      close: () => press(Key.ESCAPE),
      isClosed: async () => !(await isShown('detailModal')),
    },
    {
      name: 'form',
      open: () => press(Key.CONTROL, 'n'),
      isOpen: () => isShown('modal'),
      root: '#modal',
      close: () => press(Key.ESCAPE),
      isClosed: async () => !(await isShown('modal')),
    },
  ];
  for (const d of dialogs) {
    const before = await pageState();
    await d.open();
    await h.waitUntil(d.isOpen, `the ${d.name}`);
    assert.deepEqual(await pageState(), before, `${d.name}: the list moved as it opened`);
    // Keys go to the focused field in the form; the page behind takes none of them.
    await h.script(
      driver,
      "if (document.activeElement && document.activeElement.matches('input, textarea')) document.activeElement.blur()",
    );
    for (const key of SCROLL_KEYS) await press(key);
    await wheel(260, 780, 4);
    await wheel(1150, 60, -4);
    if (d.root) {
      const box = await h.script(
        driver,
        "const b = document.querySelector(arguments[0] + ' .modal-container').getBoundingClientRect(); return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)]",
        d.root,
      );
      await wheel(box[0], box[1], 3);
      await h.waitUntil(
        () =>
          h.script(
            driver,
            "const r = document.querySelector(arguments[0]); return [r, ...r.querySelectorAll('*')].some((e) => e.scrollTop > 0)",
            d.root,
          ),
        `${d.name}: its own area to scroll`,
      );
    }
    // Nothing that happens later may scroll the page: wait a moment to show that nothing does.
    await h.sleep(300);
    assert.deepEqual(await pageState(), before, `${d.name}: the page behind scrolled`);
    await d.close();
    await h.waitUntil(d.isClosed, `the ${d.name} closed`);
    // Nothing may move the list after the close either: wait a moment to show that nothing does.
    await h.sleep(300);
    assert.deepEqual(await pageState(), before, `${d.name}: the list moved after the close`);
  }
});

// Scrolls the page behind an open dialog (by script) until a card of the list lies at the point
// (x, y) of the window, below the page header; returns that card's id. (The page behind a dialog
// is inert, so hit tests pass it by: this goes by the boxes.)
async function cardUnder([x, y]) {
  for (let i = 0; i < 12; i += 1) {
    const id = await h.script(
      driver,
      `
      const [x, y] = arguments;
      if (y <= document.querySelector('.main-header').getBoundingClientRect().bottom + 4) return null;
      const card = [...document.querySelectorAll('#promptList > .prompt-card')].find((c) => {
        const b = c.getBoundingClientRect();
        return b.left + 4 < x && x < b.right - 4 && b.top + 4 < y && y < b.bottom - 4;
      });
      return card ? Number(card.dataset.id) : null;`,
      x,
      y,
    );
    if (id !== null) return id;
    await h.script(driver, 'window.scrollBy(0, 37)');
  }
  throw new Error(`no card under ${x}, ${y}`);
}

// The centre of an element, in window coordinates.
const centreOf = (selector) =>
  h.script(
    driver,
    'const b = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)]',
    selector,
  );

const deleteLines = () =>
  app
    .stdout()
    .split('\n')
    .filter((line) => line.startsWith('Successfully deleted prompt with id:'));

test('the second click of a double click that closes a dialog reaches nothing behind it', async () => {
  await h.script(driver, 'window.scrollTo(0, 300)');
  const victim = await h.script(driver, "return Number(document.querySelectorAll('#promptList > .prompt-card')[1].dataset.id)");
  const cases = [
    {
      name: 'OK of a delete confirmation',
      open: () => h.script(driver, 'window.deletePrompt(arguments[0])', victim),
      dialog: '.confirm-modal',
      at: () => centreOf('#confirmOk'),
      deletes: 1,
    },
    {
      name: 'cancel of a delete confirmation',
      open: () => h.script(driver, 'window.deletePrompt(arguments[0])', longId),
      dialog: '.confirm-modal',
      at: () => centreOf('#confirmCancel'),
      deletes: 0,
    },
    {
      name: 'background of the detail view',
      open: () => h.script(driver, 'window.showPromptDetail(arguments[0])', longId),
      dialog: '#detailModal',
      at: async () => [1080, 450],
      deletes: 0,
    },
    // The form's buttons end its scrolling area.
    {
      name: 'cancel of the form',
      open: () => press(Key.CONTROL, 'n'),
      dialog: '#modal',
      at: async () => {
        await h.script(driver, "document.getElementById('promptForm').scrollTop = 1e6");
        return centreOf('#cancelBtn');
      },
      deletes: 0,
    },
  ];
  for (const c of cases) {
    const cardsBefore = (await h.cardNames(driver)).length;
    const deletesBefore = deleteLines().length;
    await c.open();
    await h.waitOpaque(driver, c.dialog);
    // The point is read once the dialog has ended sliding in.
    await h.waitStill(driver, c.dialog);
    const point = await c.at();
    const under = await cardUnder(point);
    assert.notEqual(under, victim);
    // Two native clicks at one point, within the double-click time. The presses that reach the
    // page (the shield stops the second) are noted, to tell what happened should it fail.
    await h.script(
      driver,
      `window.__e2eDowns = [];
      if (!window.__e2eDownsWatched) {
        window.__e2eDownsWatched = true;
        window.addEventListener('mousedown', (e) => window.__e2eDowns.push({ detail: e.detail, target: e.target.id || e.target.className }), true);
      }`,
    );
    await driver.actions().move({ x: point[0], y: point[1], origin: Origin.VIEWPORT }).click().click().perform();
    try {
      await h.waitUntil(async () => !(await anyDialog()), `${c.name}: the dialog closed`);
    } catch (error) {
      const state = await h.script(
        driver,
        "return { presses: window.__e2eDowns, detail: document.getElementById('detailModal').classList.contains('show') }",
      );
      if (state.detail) assert.fail(`${c.name}: the second click opened card ${under} (${JSON.stringify(state.presses)})`);
      error.message += ` (${JSON.stringify(state.presses)})`;
      throw error;
    }
    if (c.deletes > 0) await h.waitCardCount(driver, cardsBefore - c.deletes);
    assert.equal(await isShown('detailModal'), false, `${c.name}: the second click opened card ${under}`);
    assert.equal(deleteLines().length - deletesBefore, c.deletes, c.name);
    // A click of its own reaches the page again: on the card's content, at its end farther from
    // the point of the double click (a click near it would count as the double click's third).
    await pointerAway();
    const content = await driver.findElement(By.css(`.prompt-card[data-id="${under}"] .card-content`));
    await h.script(driver, "arguments[0].scrollIntoView({ block: 'center' })", content);
    await h.waitStill(driver, content);
    const box = await h.script(
      driver,
      'const b = arguments[0].getBoundingClientRect(); return [b.left, b.top, b.width, b.height]',
      content,
    );
    const far = [Math.round(box[0] + box[2] / 2), Math.round(point[1] < box[1] + box[3] / 2 ? box[1] + box[3] - 4 : box[1] + 4)];
    await driver.actions().move({ x: far[0], y: far[1], origin: Origin.VIEWPORT }).click().perform();
    await h.waitUntil(() => isShown('detailModal'), `${c.name}: a later click opens the card`);
    await press(Key.ESCAPE);
    await waitClosed('detailModal');
  }
});

test('every dialog opens at its top, the form also after it was scrolled', async () => {
  const scrolledAreas = (root) =>
    h.script(
      driver,
      "const r = document.querySelector(arguments[0]); return [r, ...r.querySelectorAll('*')].filter((e) => e.scrollTop > 0).map((e) => e.id || e.className)",
      root,
    );
  const scrollAll = (root) =>
    h.script(
      driver,
      "const r = document.querySelector(arguments[0]); for (const e of [r, ...r.querySelectorAll('*')]) e.scrollTop = 100000",
      root,
    );

  // The form: scrolled to its end, closed, opened again (create, then edit mode).
  await h.click(driver, await h.byId(driver, 'createBtn'));
  await h.waitUntil(() => isShown('modal'), 'the form');
  await h.script(driver, "document.getElementById('content').value = Array.from({ length: 80 }, (_, i) => 'line ' + i).join('\\n')");
  await scrollAll('#modal');
  assert.ok((await scrolledAreas('#modal')).length > 0, 'the form did not scroll');
  await press(Key.ESCAPE);
  await waitClosed('modal');
  for (const reopen of [
    async () => h.click(driver, await h.byId(driver, 'createBtn')),
    () => h.script(driver, 'window.editPrompt(arguments[0])', longId),
  ]) {
    await h.waitHidden(driver, '#modal');
    await reopen();
    await h.waitUntil(() => isShown('modal'), 'the form again');
    assert.deepEqual(await scrolledAreas('#modal'), []);
    // The first label is below the dialog's head, not under it.
    const [labelTop, headBottom] = await h.script(
      driver,
      "return [document.querySelector('#promptForm label').getBoundingClientRect().top, document.querySelector('#modal .modal-header').getBoundingClientRect().bottom]",
    );
    assert.ok(labelTop >= headBottom, `${labelTop} < ${headBottom}`);
    await scrollAll('#modal');
    await press(Key.ESCAPE);
    await waitClosed('modal');
  }

  // The detail view: its body and its content box.
  await h.script(driver, 'window.showPromptDetail(arguments[0])', longId);
  await h.waitUntil(() => isShown('detailModal'), 'the detail view');
  await scrollAll('#detailModal');
  assert.ok((await scrolledAreas('#detailModal')).length >= 2, 'the detail view did not scroll');
  await press(Key.ESCAPE);
  await waitClosed('detailModal');
  await h.script(driver, 'window.showPromptDetail(arguments[0])', longId);
  await h.waitUntil(() => isShown('detailModal'), 'the detail view again');
  assert.deepEqual(await scrolledAreas('#detailModal'), []);
  await press(Key.ESCAPE);
  await waitClosed('detailModal');
});

test('on a pinned card the pin mark stays in its corner and a click on the delete button reaches the button', async () => {
  const geometry = await h.script(
    driver,
    `
    const card = document.querySelector('.prompt-card[data-id="' + arguments[0] + '"]');
    const pin = card.querySelector(':scope > .pin-indicator').getBoundingClientRect();
    const c = card.getBoundingClientRect();
    const style = getComputedStyle(card.querySelector(':scope > .pin-indicator'));
    const overlaps = [...card.querySelectorAll('.card-actions button')].map((b) => b.getBoundingClientRect())
      .filter((b) => b.left < pin.right && pin.left < b.right && b.top < pin.bottom && pin.top < b.bottom).length;
    return { top: style.top, right: style.right, border: parseFloat(getComputedStyle(card).borderTopWidth),
             fromRight: c.right - pin.right, overlaps };`,
    pinnedId,
  );
  assert.deepEqual([geometry.top, geometry.right, geometry.overlaps], ['16px', '16px', 0]);
  assert.equal(geometry.fromRight, 16 + geometry.border);

  const trash = await cardButtonUnderPointer(pinnedId, '删除');
  const rect = await trash.getRect();
  // The button's top right corner, the part nearest the mark.
  await driver
    .actions()
    .move({ origin: trash, x: Math.floor(rect.width / 2) - 2, y: -Math.floor(rect.height / 2) + 3 })
    .click()
    .perform();
  await h.waitUntil(async () => (await openConfirms()) === 1, 'the confirmation');
  assert.equal(await isShown('detailModal'), false);
  await press(Key.ESCAPE);
  await h.waitUntil(async () => (await openConfirms()) === 0, 'the confirmation closed');
  assert.equal((await h.cardNames(driver)).includes('E2E 置顶'), true);
});
