// End-to-end tests of how the page draws its list in the real window: between two loads a
// drawing keeps and moves the cards it already shows, and the list must then hold exactly
// what a whole replacement gives; a reload keeps the cards of unchanged prompts and builds the
// others; cards far down the list are drawn when they come into view or the focus reaches
// them, End and Home reach the ends, and a card not drawn keeps its accessible name.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { launchApp, storeCategoryTable } from './harness.mjs';
import { click, hover, invokeOk, waitOpaque, waitUntil } from './page_helpers.mjs';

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
