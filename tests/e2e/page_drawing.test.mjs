// End-to-end tests of how the page draws its list in the real window: between two loads a
// drawing keeps and moves the cards it already shows, and the list must then hold exactly
// what a whole replacement gives; a reload keeps the cards of unchanged prompts and builds the
// others; cards far down the list are drawn when they come into view or the focus reaches
// them, End and Home reach the ends, and a card not drawn keeps its accessible name; at 10,000
// prompts the scrollbar's thumb, dragged with the X server's own pointer, stays under it and shows
// the cards at its point of the list, the last card at the end of the track.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { launchApp, storeCategoryTable } from './harness.mjs';
import { appWindow, click, hover, invokeOk, PATIENCE, sql, waitOpaque, waitUntil, windowColumn, xdotool } from './page_helpers.mjs';

// A library long enough that most of its cards start outside the drawn part of the list:
// numbered names (so searches narrow step by step), markup characters, every optional part
// present or absent, tags of several categories, a few pinned prompts.
const TAG_SETS = [['编程', 'AI'], ['设计'], [], ['写作', 'Excel'], ['学习'], ['fun', '']];
function libraryPrompt(i) {
  return {
    name: i % 7 === 0 ? `<b>卡片</b> & ${i}` : `Card ${i}`,
    content: `${'内容 content '.repeat(1 + (i % 30))}#${i}`,
    tags: TAG_SETS[i % TAG_SETS.length],
    source: i % 3 === 0 ? null : `source-${i}`,
    notes: i % 4 === 0 ? `notes <i>${i}</i>` : null,
  };
}
const LIBRARY_SIZE = 64;

// The page's state as the test drove it, and what the list must then show (the rules of the
// search box and the sidebar, applied to the page's own copy of the library).
const EXPECTED = `
  const [what, value] = arguments;
  const m = await import('/assets/index-CUwnNE3Q.js');
  const lower = (t) => String(t ?? '').toLowerCase();
  const prompts = m.allPrompts;
  let expected;
  if (what === 'search') {
    const q = lower(value);
    expected = prompts.filter((p) => lower(p.name).includes(q) || lower(p.content).includes(q) ||
                                     (p.tags ?? []).some((t) => lower(t).includes(q)));
  } else if (what === 'category') {
    const keywords = (value === 'all' || value === 'featured') ? null : (window.__keywords[value] ?? []).map(lower);
    expected = value === 'all' ? prompts : value === 'featured' ? prompts.filter((p) => p.pinned)
      : prompts.filter((p) => (p.tags ?? []).some((t) => keywords.some((k) => lower(t).includes(k) || k.includes(lower(t)))));
  } else {
    expected = prompts;
  }`;

// Checks the list against a whole replacement: the card ids are those of the expected
// prompts, in order; then the page draws the same prompts again from copies of their records
// (so every card is built afresh) and each card's markup must equal the kept card's. The kept
// cards are put back afterwards. Returns what it saw, for the assertions.
async function compareWithWholeReplacement(driver, what, value) {
  return driver.executeAsyncScript(
    `
    const done = arguments[arguments.length - 1];
    (async () => {
      ${EXPECTED}
      const list = document.getElementById('promptList');
      const kept = [...list.children];
      const keptIds = kept.filter((c) => c.classList.contains('prompt-card')).map((c) => Number(c.dataset.id));
      const keptHtml = kept.map((c) => c.outerHTML);
      m.renderPromptList(expected.map((p) => ({ ...p })));
      const fresh = [...list.children];
      const freshHtml = fresh.map((c) => c.outerHTML);
      const reused = fresh.filter((c) => kept.includes(c)).length;
      m.renderPromptList(expected);
      const restored = expected.length === 0 ||
        ([...list.children].every((c, i) => c === kept[i]) && list.children.length === kept.length);
      return { keptIds, expectedIds: expected.map((p) => p.id), keptHtml, freshHtml, reused, restored };
    })().then(done, (e) => done({ error: String(e) }));`,
    what,
    value,
  );
}

async function assertWholeReplacement(driver, what, value, label) {
  const seen = await compareWithWholeReplacement(driver, what, value);
  assert.equal(seen.error, undefined, seen.error);
  assert.deepEqual(seen.keptIds, seen.expectedIds, `${label}: the cards shown`);
  assert.equal(seen.reused, 0, `${label}: the whole replacement built new cards`);
  assert.equal(seen.freshHtml.length, seen.keptHtml.length, `${label}: card count`);
  for (const [i, html] of seen.keptHtml.entries()) {
    assert.equal(html, seen.freshHtml[i], `${label}: card ${i} (id ${seen.keptIds[i]})`);
  }
  assert.ok(seen.restored, `${label}: the kept cards were put back`);
  return seen;
}

// Types `keys` into the search box natively; returns the box's text afterwards.
async function typeKeys(driver, keys) {
  const box = await driver.findElement(By.id('searchInput'));
  for (const key of keys) await box.sendKeys(key);
  return box.getAttribute('value');
}

// The first frame after the last change has been painted.
const nextFrame = (driver) => driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => setTimeout(done, 0));');

// Whether the card's contents are laid out (a drawn card's name has a box).
const contentShown = (driver, index) =>
  driver.executeScript(
    `const card = document.querySelectorAll('#promptList > .prompt-card')[arguments[0]];
     const title = card && card.querySelector('.card-title');
     return !!title && title.getBoundingClientRect().height > 0 && title.getClientRects().length > 0;`,
    index,
  );

const cardCount = (driver) => driver.executeScript("return document.querySelectorAll('#promptList > .prompt-card').length");

describe('drawing the list between loads', () => {
  let app;
  let driver;

  before(async () => {
    app = await launchApp();
    driver = app.driver;
    await waitUntil(async () => (await cardCount(driver)) === 8, 'the sample cards');
    for (let i = 1; i <= LIBRARY_SIZE - 8; i++) await invokeOk(driver, 'create_prompt', libraryPrompt(i));
    await invokeOk(driver, 'toggle_pin', { id: (await invokeOk(driver, 'get_all_prompts')).at(-1).id });
    await driver.navigate().refresh();
    await waitUntil(async () => (await cardCount(driver)) === LIBRARY_SIZE, 'the whole library');
    await driver.executeScript(`window.__keywords = ${JSON.stringify(storeCategoryTable())};`);
  });
  after(() => app?.close());

  test('searches, category clicks and view switches keep cards equal to a whole replacement', async () => {
    await assertWholeReplacement(driver, 'load', null, 'start-up');

    // Narrowing and widening searches, each keystroke typed natively.
    const steps = [
      [['C', 'a', 'r', 'd', ' ', '1'], 'Card 1'],
      [[Key.BACK_SPACE], 'Card '],
      [['4'], 'Card 4'],
      [[Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE], ''],
      [['<', 'b'], '<b'],
      [[Key.BACK_SPACE, Key.BACK_SPACE, 'z', 'z', 'z'], 'zzz'],
      [[Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, '#', '3'], '#3'],
    ];
    for (const [keys, text] of steps) {
      assert.equal(await typeKeys(driver, keys), text);
      await assertWholeReplacement(driver, 'search', text, `search ${JSON.stringify(text)}`);
    }
    const emptyState = await driver.executeScript("return !!document.querySelector('#promptList > .empty-state')");
    assert.equal(emptyState, false);

    // Category clicks, a view switch between them, then a search typed over a category.
    for (const key of ['programming', 'design', 'featured', 'creative', 'all', 'office', 'entertainment']) {
      await driver.findElement(By.css(`.nav-item[data-category="${key}"]`)).click();
      if (key === 'featured' || key === 'office') await driver.findElement(By.id('viewToggle')).click();
      await assertWholeReplacement(driver, 'category', key, `category ${key}`);
    }
    assert.equal(await typeKeys(driver, [Key.BACK_SPACE, Key.BACK_SPACE, '5']), '5');
    await assertWholeReplacement(driver, 'search', '5', 'search after a category');
    await driver.findElement(By.css('.nav-item[data-category="education"]')).click();
    await assertWholeReplacement(driver, 'category', 'education', 'category after a search');
  });

  test('a search with no hit shows the empty state and the next one brings the cards back', async () => {
    await typeKeys(driver, [Key.BACK_SPACE, 'q', 'q', 'q']);
    const only = await driver.executeScript(
      "const l = document.getElementById('promptList'); return [l.children.length, !!l.querySelector(':scope > .empty-state')];",
    );
    assert.deepEqual(only, [1, true]);
    await typeKeys(driver, [Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE]);
    await assertWholeReplacement(driver, 'search', '', 'the empty query after the empty state');
  });

  // The cards in the list by prompt id, kept in the page for a later look.
  const rememberCards = () =>
    driver.executeScript(
      "window.__oldCards = new Map([...document.querySelectorAll('#promptList > .prompt-card')].map((c) => [Number(c.dataset.id), c]));",
    );
  // Which cards are the elements that were there before, and which are new, by prompt id.
  const keptAndNew = () =>
    driver.executeScript(`
    const kept = [], fresh = [];
    for (const c of document.querySelectorAll('#promptList > .prompt-card')) {
      (window.__oldCards.get(Number(c.dataset.id)) === c ? kept : fresh).push(Number(c.dataset.id));
    }
    return { kept, fresh };`);
  // The page's list equals a fresh reply of the store on every field, and its cards equal cards
  // built afresh from that list.
  async function assertEqualsFreshLoad(label) {
    const [reply, pageList] = await Promise.all([
      invokeOk(driver, 'get_all_prompts'),
      driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        import('/assets/index-CUwnNE3Q.js').then((m) => done(m.allPrompts), (e) => done(String(e)));`),
    ]);
    assert.deepEqual(pageList, reply, `${label}: the page's list`);
    await assertWholeReplacement(driver, 'load', null, label);
  }

  test('a reload after a pin or an edit keeps the unchanged cards and builds only the changed one', async () => {
    await driver.findElement(By.css('.nav-item[data-category="all"]')).click();
    await waitUntil(async () => (await cardCount(driver)) === LIBRARY_SIZE, 'the whole library');
    await driver.executeScript('window.scrollTo(0, 0)');

    // Pin (or unpin) the second card by its own button.
    await rememberCards();
    const id = await driver.executeScript("return Number(document.querySelector('#promptList > .prompt-card:nth-child(2)').dataset.id)");
    const selector = `#promptList > .prompt-card[data-id="${id}"]`;
    const pinned = (await invokeOk(driver, 'get_all_prompts')).find((p) => p.id === id).pinned;
    await hover(driver, await driver.findElement(By.css(selector)));
    await waitOpaque(driver, `${selector} .card-actions`);
    await driver.findElement(By.css(`${selector} .card-actions > button:first-child`)).click();
    await waitUntil(async () => (await keptAndNew()).fresh.includes(id), 'the pinned card drawn anew');
    const afterPin = await keptAndNew();
    assert.deepEqual(afterPin.fresh, [id], 'only the changed card is new');
    assert.equal(afterPin.kept.length, LIBRARY_SIZE - 1);
    assert.notEqual((await invokeOk(driver, 'get_all_prompts')).find((p) => p.id === id).pinned, pinned);
    await assertEqualsFreshLoad('after a pin');

    // Edit another card's name through the form.
    await rememberCards();
    const editId = await driver.executeScript(
      "return Number(document.querySelector('#promptList > .prompt-card:nth-child(4)').dataset.id)",
    );
    const editSelector = `#promptList > .prompt-card[data-id="${editId}"]`;
    await hover(driver, await driver.findElement(By.css(editSelector)));
    await waitOpaque(driver, `${editSelector} .card-actions`);
    await driver.findElement(By.css(`${editSelector} .card-actions > button:nth-child(3)`)).click();
    await waitOpaque(driver, '#modal');
    const name = await driver.findElement(By.id('name'));
    await name.sendKeys(Key.END, ' <edited>');
    await click(driver, await driver.findElement(By.css('#promptForm .btn-submit')));
    await waitUntil(async () => (await keptAndNew()).fresh.includes(editId), 'the edited card drawn anew');
    const afterEdit = await keptAndNew();
    assert.deepEqual(afterEdit.fresh, [editId], 'only the edited card is new');
    assert.equal(
      await driver.executeScript(`return document.querySelector('${editSelector} .card-title').textContent`),
      (await invokeOk(driver, 'get_all_prompts')).find((p) => p.id === editId).name,
    );
    assert.match(await driver.executeScript(`return document.querySelector('${editSelector} .card-title').textContent`), / <edited>$/);
    await assertEqualsFreshLoad('after an edit');

    // A load with no change keeps every card; its promise ends only once its list is complete
    // (callers go on from there).
    const afterLoad = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      import('/assets/index-CUwnNE3Q.js').then(async (m) => {
        const before = new Set(document.querySelectorAll('#promptList > .prompt-card'));
        await m.loadPrompts();
        const cards = [...document.querySelectorAll('#promptList > .prompt-card')];
        done({ count: cards.length, expected: m.allPrompts.length, kept: cards.every((c) => before.has(c)),
               ids: cards.map((c) => Number(c.dataset.id)), expectedIds: m.allPrompts.map((p) => p.id) });
      }, (e) => done({ error: String(e) }));`);
    assert.equal(afterLoad.error, undefined, afterLoad.error);
    assert.equal(afterLoad.count, afterLoad.expected);
    assert.deepEqual(afterLoad.ids, afterLoad.expectedIds);
    assert.ok(afterLoad.kept, 'a load without a change kept every card');
  });

  test('a card far out of view, not drawn, keeps its role and accessible name', async () => {
    await driver.executeScript('window.scrollTo(0, 0)');
    await nextFrame(driver);
    const last = LIBRARY_SIZE - 1;
    assert.equal(await contentShown(driver, last), false, 'the last card waits outside the window');
    const lastCard = await driver.findElement(By.css('#promptList > .prompt-card:last-child'));
    assert.equal(await lastCard.getAriaRole(), 'article');
    assert.equal(
      await lastCard.getAccessibleName(),
      await driver.executeScript("return document.querySelector('#promptList > .prompt-card:last-child .card-title').textContent"),
    );
  });

  test('one End shows the last card and one Home the first, from cards not drawn yet', async () => {
    await driver.executeScript('window.scrollTo(0, 0); document.activeElement?.blur();');
    await nextFrame(driver);
    assert.equal(await contentShown(driver, LIBRARY_SIZE - 1), false, 'the last card waits outside the window');
    const inView = (which) =>
      driver.executeScript(`
      const card = document.querySelector('#promptList > .prompt-card:${which}-child');
      const r = card.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= window.innerHeight && card.querySelector('.card-title').getClientRects().length > 0;`);
    await driver.actions().sendKeys(Key.END).perform();
    await waitUntil(() => inView('last'), 'the last card in view after one End');
    await driver.actions().sendKeys(Key.HOME).perform();
    await waitUntil(
      async () => (await inView('first')) && (await driver.executeScript('return window.scrollY')) === 0,
      'the first card in view after one Home',
    );
  });

  test('cards far down are drawn when scrolled into view or reached with Tab', async () => {
    await driver.executeScript('window.scrollTo(0, 0)');
    await nextFrame(driver);
    const last = LIBRARY_SIZE - 1;
    assert.equal(await contentShown(driver, 0), true, 'the first card is drawn');
    assert.equal(await contentShown(driver, last), false, 'the last card waits outside the window');
    await driver.executeScript(
      "document.querySelectorAll('#promptList > .prompt-card')[arguments[0]].scrollIntoView({ block: 'center' })",
      last,
    );
    await waitUntil(() => contentShown(driver, last), 'the last card drawn once in view', undefined, 50);

    // Tab from the last button of a card walks into the next card, drawn or not yet.
    await driver.executeScript('window.scrollTo(0, 0)');
    await nextFrame(driver);
    const start = 20;
    await driver.executeScript(
      "document.querySelectorAll('#promptList > .prompt-card')[arguments[0]].querySelector('.card-actions > button:last-child').focus()",
      start,
    );
    const focusedCard = () =>
      driver.executeScript(`
      const card = document.activeElement && document.activeElement.closest('#promptList > .prompt-card');
      return card ? [...document.querySelectorAll('#promptList > .prompt-card')].indexOf(card) : -1;`);
    for (let card = start + 1; card <= start + 12; card++) {
      for (let button = 0; button < 4; button++) {
        await driver.actions().sendKeys(Key.TAB).perform();
        assert.equal(await focusedCard(), card, `Tab ${button + 1} into card ${card}`);
      }
    }
  });
});

// A library of 10,000 prompts written straight into the store file: cards of many heights (one-
// and two-line names, with and without source and notes, none to seven tags, contents of a few
// words to the whole preview), in no order of height.
const BIG_LIBRARY = 10000;
function fillBigLibrary(dataHome, extra) {
  sql(
    dataHome,
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${extra})
     INSERT INTO prompts (name, source, notes, tags, pinned, created_at, updated_at)
     SELECT 'Card ' || i || CASE WHEN i % 5 = 0 THEN ' with a longer name that wraps over two lines of its card' ELSE '' END,
            CASE WHEN i % 3 = 0 THEN NULL ELSE 'source-' || i END,
            CASE WHEN i % 4 = 0 THEN 'notes of card ' || i || substr(' and more notes that go on and on and on', 1, i % 41) ELSE NULL END,
            CASE i % 4 WHEN 0 THEN '["编程","AI"]' WHEN 1 THEN '[]'
                       WHEN 2 THEN '["写作","Excel","学习","设计","fun","more tags","yet another tag"]' ELSE '["学习"]' END,
            0, '2024-01-01 00:00:00', printf('2023-%02d-%02d %02d:%02d:%02d', 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i / 60) % 60)
     FROM n;
     INSERT INTO versions (prompt_id, version, content, created_at)
     SELECT id, '1.0', substr(replace(printf('%.*c', 300, 'x'), 'x', 'word '), 1, 5 + (id * 37) % 260) || ' #' || id, created_at
     FROM prompts WHERE current_version_id IS NULL;
     UPDATE prompts SET current_version_id = (SELECT max(id) FROM versions v WHERE v.prompt_id = prompts.id)
     WHERE current_version_id IS NULL;`,
  );
}

describe('the scrollbar of a list of 10,000 prompts', () => {
  let app;
  let driver;
  // The window's size; the window lies wholly on the virtual screen, so its scrollbar can be reached.
  const WIDTH = 1280;
  const HEIGHT = 800;

  before(async () => {
    app = await launchApp({ width: WIDTH, height: HEIGHT });
    driver = app.driver;
    await waitUntil(async () => (await cardCount(driver)) === 8, 'the sample cards');
    fillBigLibrary(app.dataHome, BIG_LIBRARY - 8);
    await driver.navigate().refresh();
    await waitUntil(async () => (await cardCount(driver)) === BIG_LIBRARY, 'the whole library', PATIENCE * 2);
  });
  after(() => app?.close());

  // The page's view: its width without the scrollbar, its height, the index of the first card
  // in view below the header, and whether the last card is wholly in view and drawn.
  const view = () =>
    driver.executeScript(`
      const cards = document.querySelectorAll('#promptList > .prompt-card');
      const header = document.querySelector('.main-header').getBoundingClientRect().bottom;
      let lo = 0, hi = cards.length;
      while (lo < hi) { const mid = (lo + hi) >> 1; if (cards[mid].getBoundingClientRect().bottom <= header) lo = mid + 1; else hi = mid; }
      const last = cards[cards.length - 1].getBoundingClientRect();
      return { width: window.innerWidth, height: window.innerHeight, first: lo,
               lastShown: last.top >= 0 && last.bottom <= window.innerHeight &&
                          cards[cards.length - 1].querySelector('.card-title').getClientRects().length > 0 };`);

  // The rows of the window that the thumb covers on screen, as [top, bottom], in the middle of
  // the scrollbar (6 px wide at the window's right edge): the pixels that differ from the track.
  function thumbRows(width) {
    const column = windowColumn(width - 3);
    const counts = new Map();
    for (const colour of column) counts.set(colour, (counts.get(colour) ?? 0) + 1);
    const track = [...counts].sort((a, b) => b[1] - a[1])[0][0];
    const rows = column.flatMap((colour, y) => (colour === track ? [] : [y]));
    return rows.length === 0 ? null : [rows[0], rows.at(-1)];
  }

  // Waits until the thumb on screen covers row `y`; a failure tells where the thumb was.
  async function waitThumbAt(width, y, what) {
    let rows = null;
    try {
      return await waitUntil(() => {
        rows = thumbRows(width);
        return rows && rows[0] <= y && y <= rows[1] ? rows : null;
      }, what);
    } catch (error) {
      error.message += `; the pointer at row ${y}, the thumb over rows ${JSON.stringify(rows)}`;
      throw error;
    }
  }

  test('the thumb dragged with the pointer stays under it: half way the middle cards, at the end the last card', async () => {
    await driver.executeScript('window.scrollTo(0, 0); document.activeElement?.blur();');
    await nextFrame(driver);
    const { width, height } = await view();
    const [top, bottom] = await waitThumbAt(width, 0, 'the thumb at the top of the track');
    const grip = Math.round((top + bottom) / 2);
    const win = appWindow();
    const x = String(width - 3);
    // The pointer moves as a hand moves it: a few pixels at a time, each step once the page has
    // painted the last.
    const dragTo = async (from, to) => {
      for (let y = from + 4; y < to; y += 4) {
        xdotool('mousemove', '--window', win, x, String(y));
        await nextFrame(driver);
      }
      xdotool('mousemove', '--window', win, x, String(to));
    };
    xdotool('mousemove', '--window', win, x, String(grip));
    xdotool('mousedown', '1');
    try {
      const middle = Math.round(height / 2);
      await dragTo(grip, middle);
      await waitThumbAt(width, middle, 'the thumb under the pointer half way down');
      // The thumb's top is where it was grabbed from, below the pointer's point on it; the cards
      // in view are those at that point of the list.
      const expected = ((middle - (grip - top)) / (height - (bottom - top + 1))) * BIG_LIBRARY;
      const half = await view();
      assert.ok(
        Math.abs(half.first - expected) <= BIG_LIBRARY * 0.03,
        `half way: card ${half.first} in view, ${Math.round(expected)} expected`,
      );

      await dragTo(middle, height - 1);
      await waitUntil(async () => (await view()).lastShown, 'the last card in view at the end of the track');
      await waitThumbAt(width, height - 1, 'the thumb under the pointer at the end of the track');
    } finally {
      xdotool('mouseup', '1');
    }
  });
});
