// End-to-end tests of the page's list: start-up, sidebar counts, search, category filter,
// notices and confirmation, theme, view and shortcuts, in the real window.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import util from 'node:util';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import vm from 'node:vm';
import { By, Key } from 'selenium-webdriver';
import { launchApp, outDir, runAppPlain, runTool, screenshot, storeCategoryTable } from './harness.mjs';
import * as h from './page_helpers.mjs';

// The store's category table, which the page's filter is held against.
const CATEGORY_KEYWORDS = storeCategoryTable();
const CATEGORY_KEYS = Object.keys(CATEGORY_KEYWORDS);

// The numbers the document itself shows before the first successful load.
const DOCUMENT_NUMBERS = {
  all: '15',
  featured: '4',
  work: '273',
  business: '162',
  tools: '283',
  language: '24',
  office: '44',
  general: '37',
  writing: '121',
  programming: '61',
  emotion: '37',
  education: '274',
  creative: '166',
  academic: '54',
  design: '31',
  tech: '41',
  entertainment: '76',
};

// ---------------------------------------------------------------------------
// Helpers

const cardIds = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('#promptList .prompt-card')].map((c) => Number(c.dataset.id));`);

const sidebarCounts = (driver) =>
  driver.executeScript(
    `return Object.fromEntries([...document.querySelectorAll('.nav-item')].map((e) => [e.dataset.category, e.querySelector('.count').textContent]));`,
  );

const activeCategories = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('.nav-item.active')].map((e) => e.dataset.category);`);

const hasEmptyState = (driver) =>
  driver.executeScript(`
    const box = document.querySelector('#promptList > .empty-state');
    return !!box && document.querySelectorAll('#promptList > *').length === 1 &&
      box.querySelector('h3')?.textContent === '暂无提示词' &&
      box.querySelector('p')?.textContent === '点击"创建提示词"开始添加您的第一个提示词' &&
      (box.querySelector('button.btn.btn-primary')?.textContent ?? '').trim() === '创建提示词' &&
      !!box.querySelector('i.fa-magic');`);

// Waits until start-up (or a reload) has drawn the list, written the count of `all` and
// restored the theme.
async function waitForLibrary(driver, count) {
  await driver.wait(async () => (await sidebarCounts(driver)).all === String(count), h.PATIENCE, `count of all never became ${count}`);
  await driver.wait(async () => (await cardIds(driver)).length > 0 || (await hasEmptyState(driver)), h.PATIENCE, 'no list');
  await driver.wait(() => h.startedUp(driver), h.PATIENCE, 'start-up never ended');
}

async function reloadPage(driver, count) {
  await driver.navigate().refresh();
  await waitForLibrary(driver, count);
}

// Types into the search box like a user: the box is emptied first, then the text is typed.
async function search(driver, text) {
  const box = await driver.findElement(By.id('searchInput'));
  await driver.executeScript(`arguments[0].value = ''; arguments[0].dispatchEvent(new Event('input'));`, box);
  if (text) await box.sendKeys(text);
}

async function clickCategory(driver, key) {
  await driver.findElement(By.css(`.nav-item[data-category="${key}"]`)).click();
}

// The store's category rule: a tag and a keyword match when, both lower-cased, one holds the other.
function inCategory(prompt, key) {
  const keywords = CATEGORY_KEYWORDS[key] ?? [];
  return (prompt.tags ?? []).some((tag) =>
    keywords.some((kw) => tag.toLowerCase().includes(kw.toLowerCase()) || kw.toLowerCase().includes(tag.toLowerCase())),
  );
}

// Corner notices cover the toolbar's right end; wait until they are gone (counted in the page:
// a notice removed between a find and its reply would leave a stale handle).
const noticesGone = (driver) => driver.wait(async () => (await h.countOf(driver, '.notification')) === 0, h.PATIENCE, 'a notice stayed');

// Waits until nothing on the page moves any more (endless animations aside): colours that fade,
// a sidebar that slides.
const pageStill = (driver) =>
  driver.wait(
    () =>
      driver.executeScript(
        `return document.getAnimations().every((a) => a.playState !== 'running' || a.effect.getComputedTiming().endTime === Infinity);`,
      ),
    h.PATIENCE,
    'the page kept moving',
  );

const bodyClasses = (driver) => driver.executeScript(`return [...document.body.classList];`);
const iconClasses = (driver, id) =>
  driver.executeScript(`return [...document.querySelectorAll('#' + arguments[0] + ' > i')].map((i) => i.className);`, id);

// Loads the page's own module (the same instance the page runs) and calls one of its exports.
async function callModule(driver, name, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const [name, args] = arguments;
     import('/assets/index-CUwnNE3Q.js').then((m) => { window.__e2eAnswer = 'pending';
       const r = m[name](...args);
       if (r instanceof Promise) r.then((v) => { window.__e2eAnswer = v; });
       done(true); }, (e) => done(String(e)));`,
    name,
    args,
  );
}

const confirmAnswer = (driver) => driver.executeScript(`return window.__e2eAnswer;`);
const openConfirms = (driver) => driver.executeScript(`return document.querySelectorAll('.confirm-modal').length;`);

// Clicks the dark background of the confirmation dialog, away from its card.
async function clickConfirmBackground(driver) {
  const overlay = await driver.findElement(By.css('.confirm-modal'));
  await driver.actions().move({ origin: overlay, x: 0, y: -300 }).click().perform();
}

// ---------------------------------------------------------------------------

describe('start-up with the sample library', () => {
  let driver;
  let prompts;
  h.appPerSuite({}, async (started) => {
    ({ driver } = started);
    await waitForLibrary(driver, 8);
    prompts = await h.invokeOk(driver, 'get_all_prompts');
  });

  test('draws the eight sample cards in the store order with their parts', async () => {
    assert.equal(prompts.length, 8);
    assert.deepEqual(
      await cardIds(driver),
      prompts.map((p) => p.id),
    );
    assert.deepEqual(
      await h.cardNames(driver),
      prompts.map((p) => p.name),
    );
    const cards = await driver.executeScript(`
      return [...document.querySelectorAll('#promptList .prompt-card')].map((c) => ({
        pin: !!c.querySelector(':scope > .pin-indicator > i.fa-thumbtack'),
        titles: [...c.querySelectorAll('.card-actions > button.btn.btn-icon')].map((b) => b.title),
        icons: [...c.querySelectorAll('.card-actions > button > i')].map((i) => i.className),
        tags: [...c.querySelectorAll('.card-tags > span.tag')].map((t) => t.textContent),
        date: c.querySelector('.card-meta .meta-item:last-child span').textContent,
      }));`);
    cards.forEach((card, i) => {
      const p = prompts[i];
      assert.equal(card.pin, p.pinned, `pin mark of ${p.name}`);
      assert.deepEqual(card.titles, [p.pinned ? '取消置顶' : '置顶', '复制', '编辑', '删除']);
      assert.deepEqual(card.icons, ['fas fa-thumbtack', 'fas fa-copy', 'fas fa-edit', 'fas fa-trash']);
      assert.deepEqual(card.tags, p.tags ?? []);
      assert.match(card.date, /^\d{4}\/\d{1,2}\/\d{1,2}$/);
    });
  });

  test('writes all 8, featured 3 and the store category counts', async () => {
    const counts = await sidebarCounts(driver);
    const store = await h.invokeOk(driver, 'get_category_counts');
    assert.equal(counts.all, '8');
    assert.equal(counts.featured, '3');
    assert.equal(prompts.filter((p) => p.pinned).length, 3);
    for (const key of CATEGORY_KEYS) assert.equal(counts[key], String(store[key]), `count of ${key}`);
    assert.deepEqual(await activeCategories(driver), ['all']);
  });

  // The page keeps its own copy of the table for the sidebar filter: it must not drift from the store's.
  test("the page's category table is the store's: the same keys and keywords, in the same order", async () => {
    const source = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      fetch(document.querySelector('script[type="module"]').src).then((r) => r.text()).then(done, (e) => done(String(e)));`);
    const found = source.match(/^const category_keywords = (\{$[\s\S]*?^\});$/m);
    assert.ok(found, 'the page module as the window loaded it holds no category_keywords table');
    const page = JSON.parse(JSON.stringify(vm.runInNewContext(`(${found[1]})`)));
    assert.deepEqual(Object.entries(page), Object.entries(CATEGORY_KEYWORDS));
    assert.equal(Object.keys(page).length, 15);
  });

  test('the document itself: labels, the theme and grid at load', async () => {
    const labels = await driver.executeScript(
      `return [...document.querySelectorAll('.nav-item')].map((e) => e.querySelector('span').textContent);`,
    );
    assert.deepEqual(labels, [
      '我的',
      '精选',
      '职业',
      '商业',
      '工具',
      '语言',
      '办公',
      '通用',
      '写作',
      '编程',
      '情感',
      '教育',
      '创意',
      '学术',
      '设计',
      '科技',
      '娱乐',
    ]);
    assert.equal(await driver.getTitle(), 'Quillcase - 提示词管理器');
    assert.deepEqual(await bodyClasses(driver), ['theme-light']);
    assert.equal(await driver.executeScript(`return document.getElementById('promptList').className;`), 'prompt-grid');
    assert.deepEqual(await iconClasses(driver, 'viewToggle'), ['fas fa-list']);
    assert.deepEqual(await iconClasses(driver, 'themeToggle'), ['fas fa-moon']);
    await screenshot(driver, 'page-light');
  });

  test('the drop-down menu opens only under the pointer; the settings notice fades away', async () => {
    const settings = await driver.findElement(By.id('settingsBtn'));
    assert.equal(await settings.isDisplayed(), false);
    await driver
      .actions()
      .move({ origin: await driver.findElement(By.css('.dropdown-toggle')) })
      .perform();
    await driver.wait(() => settings.isDisplayed(), h.PATIENCE);
    await h.clearNotices(driver);
    await settings.click();
    await h.waitNotice(driver, '设置功能开发中...');
    const shown = (await h.shownNotices(driver)).filter((n) => n.text === '设置功能开发中...');
    assert.ok(shown.length > 0 && shown.every((n) => n.className === 'notification notification-info'), JSON.stringify(shown));
    await driver
      .actions()
      .move({ origin: await driver.findElement(By.id('promptList')), x: 0, y: 0 })
      .perform();
    await noticesGone(driver);
  });

  test('notices and confirmation messages show markup as text', async () => {
    const text = '<b>粗体</b> & <img src=x>';
    // Kept until removed, so that a busy machine still finds it.
    await callModule(driver, 'showToast', text, 'error', { persistent: true });
    const notice = await driver.executeScript(`
      const n = document.querySelector('.notification.notification-error');
      return { text: n.textContent, children: n.children.length };`);
    assert.deepEqual(notice, { text, children: 0 });
    await h.clearNotices(driver);

    await callModule(driver, 'showConfirm', text);
    const message = await driver.executeScript(`
      const m = document.querySelector('.confirm-modal .confirm-message');
      return { text: m.textContent, children: m.children.length,
               title: document.querySelector('.confirm-modal .confirm-title').textContent };`);
    assert.deepEqual(message, { text, children: 0, title: '确认操作' });
    await h.press(driver, Key.ESCAPE);
    await driver.wait(async () => (await openConfirms(driver)) === 0, h.PATIENCE);
    assert.equal(await confirmAnswer(driver), false);
  });

  test('confirmation answers: OK, cancel, background and one Escape for every open dialog', async () => {
    const cases = [
      { name: 'OK', act: async () => h.click(driver, await driver.findElement(By.id('confirmOk'))), answer: true },
      { name: 'cancel', act: async () => h.click(driver, await driver.findElement(By.id('confirmCancel'))), answer: false },
      { name: 'background', act: () => clickConfirmBackground(driver), answer: false },
      { name: 'Escape', act: () => h.press(driver, Key.ESCAPE), answer: false },
    ];
    for (const c of cases) {
      await callModule(driver, 'showConfirm', '确定吗？');
      assert.equal(await openConfirms(driver), 1, c.name);
      assert.equal(await confirmAnswer(driver), 'pending', `${c.name}: answered before any input`);
      await c.act();
      await driver.wait(async () => (await confirmAnswer(driver)) !== 'pending', h.PATIENCE, `${c.name}: no answer`);
      assert.equal(await confirmAnswer(driver), c.answer, c.name);
      assert.equal(await openConfirms(driver), 0, `${c.name}: dialog left open`);
    }

    // Two questions at once (two deletes): one Escape answers both with no, nothing is deleted.
    await driver.executeScript(`window.deletePrompt(arguments[0]); window.deletePrompt(arguments[1]);`, prompts[0].id, prompts[1].id);
    await driver.wait(async () => (await openConfirms(driver)) === 2, h.PATIENCE);
    await h.press(driver, Key.ESCAPE);
    await driver.wait(async () => (await openConfirms(driver)) === 0, h.PATIENCE);
    assert.equal((await h.invokeOk(driver, 'get_all_prompts')).length, 8);
  });

  test('theme toggle switches class and icon and stores the choice; restore reads it after the first draw', async () => {
    await noticesGone(driver);
    const toggle = await driver.findElement(By.id('themeToggle'));
    await toggle.click();
    assert.deepEqual(await bodyClasses(driver), ['theme-dark']);
    assert.deepEqual(await iconClasses(driver, 'themeToggle'), ['fas fa-sun']);
    assert.equal(await driver.executeScript(`return localStorage.getItem('theme');`), 'dark');
    assert.equal(await toggle.getAttribute('title'), '切换主题');
    await pageStill(driver); // the body's colours fade over 0.3 s
    await screenshot(driver, 'page-dark');

    await toggle.click();
    assert.deepEqual(await bodyClasses(driver), ['theme-light']);
    assert.deepEqual(await iconClasses(driver, 'themeToggle'), ['fas fa-moon']);
    assert.equal(await driver.executeScript(`return localStorage.getItem('theme');`), 'light');

    // Local storage lives as long as the session: a reload reads it again.
    const cases = [
      { stored: 'dark', body: ['theme-dark'], icon: 'fas fa-sun' },
      { stored: 'Dark', body: ['theme-light'], icon: 'fas fa-moon' },
      { stored: null, body: ['theme-light'], icon: 'fas fa-moon' },
    ];
    for (const c of cases) {
      await driver.executeScript(
        `arguments[0] === null ? localStorage.removeItem('theme') : localStorage.setItem('theme', arguments[0]);`,
        c.stored,
      );
      await reloadPage(driver, 8);
      await driver.wait(async () => (await bodyClasses(driver)).join() === c.body.join(), h.PATIENCE, `stored ${c.stored}`);
      assert.deepEqual(await iconClasses(driver, 'themeToggle'), [c.icon]);
      assert.equal(await driver.executeScript(`return localStorage.getItem('theme');`), c.stored, 'restore wrote');
    }
    // After "Dark" started light, the first switch stores "dark".
    await driver.executeScript(`localStorage.setItem('theme', 'Dark');`);
    await reloadPage(driver, 8);
    await driver.findElement(By.id('themeToggle')).click();
    assert.equal(await driver.executeScript(`return localStorage.getItem('theme');`), 'dark');
    await driver.findElement(By.id('themeToggle')).click();
  });

  test('view toggle switches list-view and the icon; a reload shows the grid', async () => {
    await noticesGone(driver);
    const toggle = await driver.findElement(By.id('viewToggle'));
    const listClass = () => driver.executeScript(`return document.getElementById('promptList').className;`);
    await toggle.click();
    assert.equal(await listClass(), 'prompt-grid list-view');
    assert.deepEqual(await iconClasses(driver, 'viewToggle'), ['fas fa-th']);
    assert.equal((await cardIds(driver)).length, 8, 'the cards stay');
    await toggle.click();
    assert.equal(await listClass(), 'prompt-grid');
    assert.deepEqual(await iconClasses(driver, 'viewToggle'), ['fas fa-list']);
    await toggle.click();
    await reloadPage(driver, 8);
    assert.equal(await listClass(), 'prompt-grid');
    assert.deepEqual(await iconClasses(driver, 'viewToggle'), ['fas fa-list']);
  });

  test('shortcuts: Ctrl+F selects the search text, Ctrl+N opens the empty form, Ctrl+Shift+N does nothing', async () => {
    const box = await driver.findElement(By.id('searchInput'));
    await box.sendKeys('zzq');
    await driver.findElement(By.css('.sidebar-header')).click();
    assert.notEqual(await driver.executeScript(`return document.activeElement.id;`), 'searchInput');
    await h.press(driver, Key.CONTROL, 'f');
    const selection = await driver.executeScript(`const a = document.activeElement; return [a.id, a.selectionStart, a.selectionEnd];`);
    assert.deepEqual(selection, ['searchInput', 0, 3]);
    await search(driver, '');

    const modalShown = () => driver.executeScript(`return document.getElementById('modal').classList.contains('show');`);
    const handles = (await driver.getAllWindowHandles()).length;
    await h.press(driver, Key.CONTROL, Key.SHIFT, 'N');
    // Nothing may open a moment later either: wait a moment to show that nothing does.
    await driver.sleep(300);
    assert.equal(await modalShown(), false, 'Ctrl+Shift+N opened the form');
    assert.equal((await driver.getAllWindowHandles()).length, handles);

    if (!(await driver.executeScript(`return !!document.getElementById('promptForm');`))) return;
    // A form filled for editing is emptied and put in create mode.
    await driver.executeScript(`window.editPrompt(arguments[0]);`, prompts[0].id);
    await driver.wait(modalShown, h.PATIENCE);
    assert.equal(await driver.findElement(By.id('name')).getAttribute('value'), prompts[0].name);
    await h.press(driver, Key.CONTROL, 'n');
    assert.equal(await modalShown(), true);
    // The title is read as shown text: wait for the form's fade to end.
    await h.waitOpaque(driver, '#modal');
    assert.equal(await driver.findElement(By.id('modalTitle')).getText(), '创建提示词');
    for (const id of ['name', 'content', 'tags', 'source', 'notes']) {
      assert.equal(await driver.findElement(By.id(id)).getAttribute('value'), '', `field ${id}`);
    }
    await h.press(driver, Key.ESCAPE);
    await driver.wait(async () => !(await modalShown()), h.PATIENCE);
    await h.waitHidden(driver, '#modal');
  });

  // The window keeps its minimum width of 800 px, so the narrow layout is drawn in a
  // 700 px frame of the same page that borrows this page's bridge.
  test('narrow window: the page in 700 px', async () => {
    const frame = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const frame = document.createElement('iframe');
      frame.style.cssText = 'position:fixed;left:0;top:0;width:700px;height:800px;border:0;z-index:2147483647';
      frame.src = '/index.html';
      frame.onload = () => {
        frame.contentWindow.__QUILLCASE__ = window.__QUILLCASE__;
        frame.contentWindow.eval("import('/assets/index-CUwnNE3Q.js').then((m) => m.loadPrompts())");
        done(frame);
      };
      document.body.appendChild(frame);`);
    await driver.switchTo().frame(frame);
    try {
      await waitForLibrary(driver, 8);
      await pageStill(driver);
      const layout = await driver.executeScript(`
        return { width: window.innerWidth,
                 sidebarRight: document.querySelector('.sidebar').getBoundingClientRect().right,
                 mainLeft: document.querySelector('.main-container').getBoundingClientRect().left,
                 columns: [...document.querySelectorAll('#promptList > .prompt-card')]
                   .filter((c, _, all) => c.getBoundingClientRect().top === all[0].getBoundingClientRect().top).length };`);
      assert.deepEqual(layout, { width: 700, sidebarRight: 0, mainLeft: 0, columns: 1 });
    } finally {
      await driver.switchTo().defaultContent();
    }
    writeFileSync(join(outDir(), 'page-narrow.png'), Buffer.from(await frame.takeScreenshot(), 'base64'));
    await driver.executeScript(`arguments[0].remove();`, frame);
  });
});

// The header's parts, in window coordinates: the search box with the room its text has and the
// widths of its placeholder and of a typed query, both halves, and every control of the right half
// with its icon and text.
const headerLayout = (driver) =>
  driver.executeScript(`
    const box = (e) => { const b = e.getBoundingClientRect(); return { left: b.left, right: b.right, top: b.top, bottom: b.bottom, width: b.width, height: b.height }; };
    const search = document.getElementById('searchInput');
    const style = getComputedStyle(search);
    const context = document.createElement('canvas').getContext('2d');
    context.font = style.font;
    const header = document.querySelector('.main-header');
    const headerStyle = getComputedStyle(header);
    return {
      window: [innerWidth, innerHeight],
      search: box(search),
      room: search.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight),
      placeholder: context.measureText(search.placeholder).width,
      typed: context.measureText('code review').width,
      left: box(document.querySelector('.header-left')),
      right: box(document.querySelector('.header-right')),
      header: box(header),
      spacing: parseFloat(headerStyle.paddingRight),
      frame: ['paddingTop', 'paddingBottom', 'borderTopWidth', 'borderBottomWidth'].reduce((sum, key) => sum + parseFloat(headerStyle[key]), 0),
      controls: [...document.querySelectorAll('.header-link, #createBtn, .toolbar-group > button, .dropdown-toggle')].map((e) => ({
        name: e.id || e.title, ...box(e), clipped: e.scrollWidth > e.clientWidth, icon: e.querySelector('i') !== null, text: e.textContent.trim(),
      })),
    };`);

const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

describe('the header at the smallest window and at the usual size', () => {
  let driver;
  h.appPerSuite({ width: 800, height: 600 }, async (started) => {
    ({ driver } = started);
    await waitForLibrary(driver, 8);
  });

  const resize = async (width, height) => {
    await driver.manage().window().setRect({ width, height });
    await driver.wait(
      async () => util.isDeepStrictEqual((await headerLayout(driver)).window, [width, height]),
      h.PATIENCE,
      `the window never became ${width} x ${height}`,
    );
    await pageStill(driver);
  };

  test('at 800 x 600 the right half wraps below the search box, which keeps 200 px; every button shows whole', async () => {
    await resize(800, 600);
    const layout = await headerLayout(driver);
    writeFileSync(join(outDir(), 'page-smallest-window.png'), Buffer.from(await driver.takeScreenshot(), 'base64'));
    assert.ok(layout.search.width >= 200, JSON.stringify(layout.search));
    assert.ok(layout.placeholder <= layout.room && layout.typed <= layout.room, JSON.stringify(layout));
    assert.ok(layout.right.top >= layout.left.bottom, `the right half is not below the left: ${JSON.stringify(layout)}`);
    const names = layout.controls.map((c) => c.name);
    assert.deepEqual(names, ['提示词工程指南', '项目仓库', 'createBtn', 'viewToggle', 'themeToggle', 'checkUpdateBtn', '更多操作']);
    for (const c of layout.controls) {
      assert.ok(
        c.width > 0 && c.left >= layout.header.left && c.right <= Math.min(layout.header.right, 800),
        `${c.name} outside the header: ${JSON.stringify(c)}`,
      );
      assert.ok(c.top >= layout.header.top && c.bottom <= layout.header.bottom, `${c.name} outside the header: ${JSON.stringify(c)}`);
      assert.deepEqual([c.icon, c.clipped], [true, false], c.name);
      assert.ok(!overlap(c, layout.search), `${c.name} over the search box`);
    }
    assert.equal(layout.controls.find((c) => c.name === 'createBtn').text, '创建提示词');
    for (const [i, a] of layout.controls.entries()) {
      for (const b of layout.controls.slice(i + 1)) assert.ok(!overlap(a, b), `${a.name} over ${b.name}`);
    }
  });

  test('at 1200 x 800 the header is one row: the search box 400 px, the right half beside it', async () => {
    await resize(1200, 800);
    const layout = await headerLayout(driver);
    assert.equal(layout.left.width, 400);
    assert.equal(layout.left.top + layout.left.height / 2, layout.right.top + layout.right.height / 2);
    assert.ok(layout.right.left > layout.left.right, JSON.stringify(layout));
    assert.equal(layout.header.height, layout.frame + Math.max(layout.left.height, layout.right.height));
    assert.equal(layout.right.right, layout.header.right - layout.spacing, 'the right half ends at the header spacing');
  });
});

// Libraries the store cannot read: the page says that the load failed, in a notice and in the list
// for as long as no load has worked, invites no first prompt and shows no counts, and the file is
// left as it was; once the library can be read, a load shows it.
const UNREADABLE_LIBRARIES = [
  { name: 'a folder in place of the store file', make: (file) => mkdirSync(file, { recursive: true }) },
  {
    name: 'a store file that is not a database',
    make: (file) => {
      mkdirSync(dirname(file), { recursive: true });
      writeFileSync(file, Buffer.from('这不是数据库 / not a database\n'.repeat(200)));
    },
  },
];

// What the list shows: its elements' classes, its text, and whether it invites a first prompt
// (the empty state's heading or a create button).
const listShows = (driver) =>
  driver.executeScript(`
    const list = document.getElementById('promptList');
    return { classes: [...list.children].map((e) => e.className), text: list.textContent.trim(),
             invites: list.textContent.includes('暂无提示词') || list.querySelector('button') !== null };`);

for (const library of UNREADABLE_LIBRARIES) {
  describe(`a failed first load: ${library.name}`, () => {
    let app;
    let file;
    let before;
    h.appPerSuite(
      () => {
        const dataHome = mkdtempSync(join(tmpdir(), 'quillcase-e2e-data-'));
        file = join(dataHome, 'com.norvelle.quillcase', 'prompts.db');
        library.make(file);
        before = statSync(file).isFile() ? readFileSync(file) : null;
        return { dataHome };
      },
      (started) => ({ app } = started),
    );

    test('says so in a notice and in the list, also once the notice has gone, with counts of 0; the file stays as it was', async () => {
      const { driver } = app;
      // The command's own refusal, which the notice and the list carry after its prefix.
      const [kind, , reason] = await h.invoke(driver, 'get_all_prompts');
      assert.equal(kind, 'err');
      assert.match(reason, /^Database error: /);
      const failure = `加载提示词失败: ${reason}`;
      const shown = { classes: ['empty-state load-failed'], text: failure, invites: false };

      // The start-up's own load.
      await driver.wait(
        async () => util.isDeepStrictEqual(await listShows(driver), shown),
        h.PATIENCE,
        'the list never showed the failure',
      );
      const zeros = Object.fromEntries(Object.keys(DOCUMENT_NUMBERS).map((key) => [key, '0']));
      await driver.wait(async () => util.isDeepStrictEqual(await sidebarCounts(driver), zeros), h.PATIENCE, 'counts never became 0');

      // A load of the page's own module, watched from before it starts (the start-up's notice may
      // be gone before a test could look).
      await h.clearNotices(driver);
      await callModule(driver, 'loadPrompts');
      await h.waitNotice(driver, failure);
      // The notice, an error one, and no other (it is listed while shown and in the record).
      const notices = await h.shownNotices(driver);
      assert.deepEqual([...new Set(notices.map((n) => `${n.className}: ${n.text}`))], [`notification notification-error: ${failure}`]);
      assert.deepEqual(await listShows(driver), shown);
      assert.deepEqual(await sidebarCounts(driver), zeros);

      // The notice goes; the list still says what happened, also after a search and a category.
      await noticesGone(driver);
      assert.deepEqual(await listShows(driver), shown);
      await search(driver, 'code review');
      assert.deepEqual(await listShows(driver), shown);
      await clickCategory(driver, 'featured');
      assert.deepEqual(await listShows(driver), shown);
      await search(driver, '');
      await clickCategory(driver, 'all');

      if (before) assert.ok(readFileSync(file).equals(before), 'the store file changed');
      else assert.ok(statSync(file).isDirectory() && readdirSync(file).length === 0, 'the folder changed');
    });

    test('a load that works once the library can be read shows the list and its counts', async () => {
      const { driver } = app;
      rmSync(file, { recursive: true });
      await callModule(driver, 'loadPrompts');
      await driver.wait(async () => (await cardIds(driver)).length === 8, h.PATIENCE, 'the sample cards never showed');
      assert.deepEqual((await listShows(driver)).classes, Array(8).fill('prompt-card'));
      await driver.wait(async () => (await sidebarCounts(driver)).all === '8', h.PATIENCE, 'the count of all never became 8');
      // A library that empties later is an empty one again: the search without hits invites.
      await search(driver, 'no prompt holds this');
      assert.ok(await hasEmptyState(driver));
      await search(driver, '');
    });
  });
}

describe('search, categories and card texts', () => {
  let driver;
  let prompts;
  const byName = (name) => prompts.find((p) => p.name === name);
  const ADDED = [
    { name: 'ZebraName <b>x</b> & co', content: 'a'.repeat(200), tags: ['设计'], source: 'needlesource', notes: 'needlenotes' },
    { name: 'Preview201', content: `${'😀'.repeat(100)}b`, tags: ['ai'], source: null, notes: null },
    { name: 'OfficeUpper', content: 'quokkacontent here', tags: ['EXCEL'], source: null, notes: null },
    { name: 'EmptyTag', content: 'x', tags: [''], source: null, notes: null },
    { name: 'NoTags', content: 'plain', tags: [], source: null, notes: null },
    {
      name: 'TagMarkup',
      content: '<script>window.__e2eInjected = 1</script>',
      tags: ['<i>wombattag</i>'],
      source: '<u>src</u>',
      notes: '<em>n</em>',
    },
  ];

  h.appPerSuite({}, async (started) => {
    ({ driver } = started);
    await waitForLibrary(driver, 8);
    for (const p of ADDED) {
      await h.invokeOk(driver, 'create_prompt', { name: p.name, source: p.source, notes: p.notes, tags: p.tags, content: p.content });
    }
    await reloadPage(driver, 8 + ADDED.length);
    prompts = await h.invokeOk(driver, 'get_all_prompts');
  });

  test('search: lower-cased substring of name, content or a tag, in list order', async () => {
    const cases = [
      { query: 'zebraname', ids: [byName(ADDED[0].name).id] },
      { query: 'ZEBRANAME', ids: [byName(ADDED[0].name).id] },
      { query: 'quokkacontent', ids: [byName('OfficeUpper').id] },
      { query: 'WOMBATTAG', ids: [byName('TagMarkup').id] },
      { query: 'needlesource', ids: [] },
      { query: 'needlenotes', ids: [] },
      { query: '', ids: prompts.map((p) => p.id) },
    ];
    for (const c of cases) {
      await search(driver, c.query);
      if (c.ids.length === 0) assert.ok(await hasEmptyState(driver), `"${c.query}" shows the empty state`);
      else assert.deepEqual(await cardIds(driver), c.ids, `query "${c.query}"`);
    }
    // A search runs over the whole library and leaves the chosen category marked.
    await clickCategory(driver, 'design');
    await search(driver, 'quokkacontent');
    assert.deepEqual(await cardIds(driver), [byName('OfficeUpper').id]);
    assert.deepEqual(await activeCategories(driver), ['design']);
    await search(driver, '');
    await clickCategory(driver, 'all');
  });

  test('category filter: every key lists the prompts with a matching tag, in list order', async () => {
    for (const key of CATEGORY_KEYS) {
      await clickCategory(driver, key);
      const expected = prompts.filter((p) => inCategory(p, key)).map((p) => p.id);
      if (expected.length === 0) assert.ok(await hasEmptyState(driver), key);
      else assert.deepEqual(await cardIds(driver), expected, `category ${key}`);
      assert.deepEqual(await activeCategories(driver), [key]);
      const ids = await cardIds(driver);
      assert.ok(ids.includes(byName('EmptyTag').id), `the empty tag lists under ${key}`);
      assert.ok(!ids.includes(byName('NoTags').id), `a prompt without tags lists under ${key}`);
    }
    const listed = async (key) => {
      await clickCategory(driver, key);
      return cardIds(driver);
    };
    const zebra = byName(ADDED[0].name).id;
    assert.ok((await listed('design')).includes(zebra), '设计 under design');
    assert.ok((await listed('creative')).includes(zebra), '设计 under creative');
    assert.ok((await listed('tech')).includes(byName('Preview201').id), 'ai under tech');
    assert.ok((await listed('office')).includes(byName('OfficeUpper').id), 'EXCEL under office');

    await clickCategory(driver, 'featured');
    assert.deepEqual(
      await cardIds(driver),
      prompts.filter((p) => p.pinned).map((p) => p.id),
    );
    await clickCategory(driver, 'all');
    assert.deepEqual(
      await cardIds(driver),
      prompts.map((p) => p.id),
    );
  });

  test('category filter ignores the search box; a key without keywords lists nothing', async () => {
    await search(driver, 'zebraname');
    await clickCategory(driver, 'office');
    assert.deepEqual(
      await cardIds(driver),
      prompts.filter((p) => inCategory(p, 'office')).map((p) => p.id),
    );
    assert.equal(await driver.findElement(By.id('searchInput')).getAttribute('value'), 'zebraname');
    await search(driver, '');

    await driver.executeScript(`document.querySelector('.nav-item[data-category="entertainment"]').dataset.category = 'nosuch';`);
    await clickCategory(driver, 'nosuch');
    assert.ok(await hasEmptyState(driver));
    assert.deepEqual(await activeCategories(driver), ['nosuch']);
    await driver.executeScript(`document.querySelector('.nav-item[data-category="nosuch"]').dataset.category = 'entertainment';`);
    await clickCategory(driver, 'all');
  });

  test('markup in a name, tag, source, notes or content shows as its characters', async () => {
    const read = (id) =>
      driver.executeScript(
        `const c = document.querySelector('.prompt-card[data-id="' + arguments[0] + '"]');
         return { title: c.querySelector('.card-title').textContent,
                  tags: [...c.querySelectorAll('.card-tags .tag')].map((t) => t.textContent),
                  source: c.querySelector('.card-meta .meta-item span').textContent,
                  notes: c.querySelector('.card-notes span')?.textContent ?? null,
                  content: c.querySelector('.card-content').textContent,
                  markup: c.querySelectorAll('b, u, em, script, .card-tags i, .card-content *').length,
                  injected: window.__e2eInjected ?? null };`,
        id,
      );
    const zebra = await read(byName(ADDED[0].name).id);
    assert.equal(zebra.title, 'ZebraName <b>x</b> & co');
    assert.equal(zebra.markup, 0);
    const marked = await read(byName('TagMarkup').id);
    assert.deepEqual(marked, {
      title: 'TagMarkup',
      tags: ['<i>wombattag</i>'],
      source: '<u>src</u>',
      notes: '<em>n</em>',
      content: '<script>window.__e2eInjected = 1</script>',
      markup: 0,
      injected: null,
    });
  });

  test('a 200-unit content shows whole, a 201-unit one its first 200 units and "..."', async () => {
    const preview = (id) =>
      driver.executeScript(`return document.querySelector('.prompt-card[data-id="' + arguments[0] + '"] .card-content').textContent;`, id);
    assert.equal(await preview(byName(ADDED[0].name).id), 'a'.repeat(200));
    assert.equal(await preview(byName('Preview201').id), `${'😀'.repeat(100)}...`);
  });
});

// ---------------------------------------------------------------------------
// Theme persistence across two plain runs (automation sessions forget local storage).
// The window is driven with xdotool and read back with a screenshot of the X window.

// Runs a tool on the virtual display; throws when it fails.
async function x11(cmd, args) {
  const run = await runTool(cmd, args);
  if (run.code !== 0) throw new Error(`${cmd} exited with ${run.code}: ${run.stderr}`);
  return run;
}

async function findWindow(pid) {
  const deadline = Date.now() + h.PATIENCE;
  while (Date.now() < deadline) {
    try {
      const { stdout } = await x11('xdotool', ['search', '--onlyvisible', '--pid', String(pid)]);
      const ids = stdout.trim().split('\n').filter(Boolean);
      if (ids.length > 0) return ids[ids.length - 1];
    } catch {
      /* not mapped yet */
    }
    await h.sleep(200);
  }
  throw new Error(`no window of process ${pid}`);
}

// Waits until the pixel shows `colour` (start-up and redraws take longer on a busy machine);
// returns the last colour seen.
async function waitPixel(win, x, y, name, colour, timeoutMs = h.PATIENCE) {
  const deadline = Date.now() + timeoutMs;
  let seen = '';
  do {
    try {
      seen = await windowPixel(win, x, y, name);
    } catch {
      /* window not drawn yet */
    }
    if (seen === colour) break;
    await h.sleep(250);
  } while (Date.now() < deadline);
  return seen;
}

// The colour of one pixel of the window, as "r,g,b".
async function windowPixel(win, x, y, name) {
  const file = join(outDir(), `${name}.png`);
  await x11('import', ['-window', win, file]);
  const { stdout } = await x11('convert', [
    file,
    '-format',
    `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`,
    'info:',
  ]);
  return stdout.trim();
}

// The theme the page has stored in its local storage on disk (under the state folder `stateHome`),
// or null while there is none. Read through SQLite, so only what the web engine has committed
// counts.
function storedTheme(stateHome) {
  const files = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name.endsWith('.localstorage')) files.push(full);
    }
  };
  if (existsSync(stateHome)) walk(stateHome);
  for (const file of files) {
    try {
      const hex = execFileSync('sqlite3', ['-readonly', file, "SELECT hex(value) FROM ItemTable WHERE key = 'theme'"], { stdio: 'pipe' })
        .toString()
        .trim();
      if (hex) return Buffer.from(hex, 'hex').toString('utf16le');
    } catch {
      /* the engine is writing it: look again */
    }
  }
  return null;
}

describe('theme persistence across restarts', () => {
  const root = mkdtempSync(join(tmpdir(), 'quillcase-e2e-theme-'));
  const homes = { dataHome: join(root, 'data'), env: { XDG_STATE_HOME: join(root, 'state'), XDG_CACHE_HOME: join(root, 'cache') } };
  let toggleCentre;
  // A spot of the content area's background, right of the cards.
  const BACKGROUND = { x: 1180, y: 400 };
  const WHITE = '255,255,255';
  const DARK = '26,26,26';

  before(async () => {
    // Where the theme button sits in a 1200 x 800 window.
    const app = await launchApp({ width: 1200, height: 800 });
    try {
      await waitForLibrary(app.driver, 8);
      toggleCentre = await app.driver.executeScript(`
        const r = document.getElementById('themeToggle').getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2),
                 w: window.innerWidth, h: window.innerHeight };`);
    } finally {
      await app.close();
    }
  });
  after(() => rmSync(root, { recursive: true, force: true }));

  // One plain run on the suite's folders: `act` gets the run's window and gives the result; the
  // run ends as soon as it has.
  async function runOnWindow(act) {
    let result;
    await runAppPlain({
      ...homes,
      seconds: 0,
      onStarted: async ({ pid }) => {
        result = await act(await findWindow(pid));
      },
    });
    return result;
  }

  test('the switch to dark is stored and the next start is dark', async () => {
    const first = await runOnWindow(async (win) => {
      let seen = await waitPixel(win, BACKGROUND.x, BACKGROUND.y, 'theme-run1-before', WHITE);
      // Start-up binds the buttons before the page's first command, which makes the store file.
      await h.waitUntil(() => existsSync(h.storePath(homes.dataHome)), 'the page to open the library');
      await x11('xdotool', ['mousemove', '--window', win, String(toggleCentre.x), String(toggleCentre.y), 'click', '1']);
      seen += ` -> ${await waitPixel(win, BACKGROUND.x, BACKGROUND.y, 'theme-run1-after', DARK)}`;
      await h.waitUntil(() => storedTheme(homes.env.XDG_STATE_HOME) === 'dark', 'the choice in local storage on disk');
      return seen;
    });
    assert.equal(first, `${WHITE} -> ${DARK}`, `first run (layout ${JSON.stringify(toggleCentre)})`);

    const second = await runOnWindow((win) => waitPixel(win, BACKGROUND.x, BACKGROUND.y, 'theme-run2', DARK));
    assert.equal(second, DARK, 'the second run starts dark');
  });
});
