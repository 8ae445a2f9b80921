// The prompt form, the detail dialog, the card actions, export and import,
// driven in the real window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { screenshot } from './harness.mjs';
import * as h from './page_helpers.mjs';

let app;
let driver;
h.appPerSuite({}, async (started) => {
  ({ app, driver } = started);
  await h.sampleCards(driver);
});

const isShown = (id) => h.script(driver, 'return document.getElementById(arguments[0]).classList.contains("show")', id);

async function fill(id, text) {
  const field = await h.byId(driver, id);
  await h.interact(driver, field, (e) => e.clear());
  if (text !== '') await h.interact(driver, field, (e) => e.sendKeys(text));
}

async function submitForm() {
  await h.click(driver, await driver.findElement(By.css('#promptForm .btn-submit')));
}

async function openCreateForm() {
  await h.click(driver, await h.byId(driver, 'createBtn'));
  await h.waitUntil(() => isShown('modal'), 'the form');
  await h.waitOpaque(driver, '#modal');
}

async function cardById(id) {
  return driver.findElement(By.css(`.prompt-card[data-id="${id}"]`));
}

// Clicks one of a card's hover-only buttons, by its title.
async function clickCardButton(id, title) {
  const selector = `.prompt-card[data-id="${id}"]`;
  const actionsShown = () =>
    h.script(driver, 'return getComputedStyle(document.querySelector(arguments[0])).opacity === "1"', `${selector} .card-actions`);
  // Point at the card until its buttons show (a late scroll restore can move it away).
  await h.waitUntil(async () => {
    const card = await cardById(id);
    await h.script(driver, "arguments[0].scrollIntoView({ block: 'center' })", card);
    await h.interact(driver, card, (e) => h.hover(driver, e));
    return h.waitUntil(actionsShown, `${selector} buttons`, 2000, 50).catch(() => false);
  }, `${selector} buttons`);
  const card = await cardById(id);
  await card.findElement(By.css(`.card-actions button[title="${title}"]`)).click();
}

async function openDetail(id) {
  await h.click(driver, await cardById(id));
  await h.waitUntil(() => isShown('detailModal'), 'the detail dialog');
  await h.waitOpaque(driver, '#detailModal');
}

function promptRows() {
  return h.sql(app.dataHome, 'SELECT id, name, pinned FROM prompts ORDER BY id');
}

async function createByCommand(fields) {
  const id = await h.invokeOk(driver, 'create_prompt', {
    name: fields.name,
    source: fields.source ?? null,
    notes: fields.notes ?? null,
    tags: fields.tags ?? [],
    content: fields.content ?? 'content',
  });
  return id;
}

test('creating through the form stores the typed values; tags split at ASCII commas', async () => {
  const cases = [
    { name: 'E2E tags trimmed', tags: ' a , ,b,', source: '', notes: '  ', wantTags: ['a', 'b'], wantSource: null, wantNotes: '  ' },
    { name: 'E2E lone comma', tags: ',', source: '  ', notes: '', wantTags: [], wantSource: '  ', wantNotes: null },
    {
      name: 'E2E full-width comma',
      tags: '设计，写作',
      source: 'https://example.org',
      notes: 'n',
      wantTags: ['设计，写作'],
      wantSource: 'https://example.org',
      wantNotes: 'n',
    },
  ];
  for (const c of cases) {
    await h.clearNotices(driver);
    await openCreateForm();
    assert.equal(await h.script(driver, "return document.getElementById('modalTitle').textContent"), '创建提示词');
    await fill('name', c.name);
    await fill('content', `${c.name} content`);
    await fill('tags', c.tags);
    await fill('source', c.source);
    await fill('notes', c.notes);
    await submitForm();
    await h.waitNotice(driver, '提示词创建成功！');
    await h.waitUntil(async () => (await h.cardNames(driver)).includes(c.name), `card ${c.name}`);
    assert.equal(await isShown('modal'), false, 'the form closes');
    await h.waitHidden(driver, '#modal');

    const [row] = h.sql(app.dataHome, `SELECT source, notes, tags FROM prompts WHERE name = '${c.name}'`);
    assert.equal(row.source, c.wantSource, `${c.name}: source`);
    assert.equal(row.notes, c.wantNotes, `${c.name}: notes`);
    assert.deepEqual(JSON.parse(row.tags), c.wantTags, `${c.name}: tags`);
  }
});

test('editing changes the same prompt: same id, pin kept, a second version, no duplicate', async () => {
  const [pinned] = h.sql(app.dataHome, 'SELECT id, name FROM prompts WHERE pinned = 1 ORDER BY id LIMIT 1');
  const [before] = h.sql(
    app.dataHome,
    `SELECT v.content FROM prompts p JOIN versions v ON v.id = p.current_version_id WHERE p.id = ${pinned.id}`,
  );
  const countBefore = promptRows().length;

  await clickCardButton(pinned.id, '编辑');
  await h.waitUntil(() => isShown('modal'), 'the form');
  await h.waitOpaque(driver, '#modal');
  const state = await h.script(
    driver,
    `return { title: document.getElementById('modalTitle').textContent,
              submit: document.getElementById('submitText').textContent,
              name: document.getElementById('name').value,
              content: document.getElementById('content').value,
              tags: document.getElementById('tags').value }`,
  );
  assert.equal(state.title, '编辑提示词');
  assert.equal(state.submit, '保存修改');
  assert.equal(state.name, pinned.name);
  assert.equal(state.content, before.content);
  const stored = await h.invokeOk(driver, 'get_all_prompts');
  assert.equal(state.tags, stored.find((p) => p.id === pinned.id).tags.join(', '));

  await h.clearNotices(driver);
  await fill('content', 'E2E edited content');
  await submitForm();
  await h.waitNotice(driver, '提示词更新成功！');
  await h.waitUntil(async () => !(await isShown('modal')), 'the form to close');
  await h.waitHidden(driver, '#modal');

  const rows = promptRows();
  assert.equal(rows.length, countBefore, 'no prompt added');
  const edited = rows.find((r) => r.id === pinned.id);
  assert.equal(edited.pinned, 1, 'pin kept');
  const versions = h.sql(app.dataHome, `SELECT version, content FROM versions WHERE prompt_id = ${pinned.id} ORDER BY id`);
  assert.deepEqual(
    versions.map((v) => v.content),
    [before.content, 'E2E edited content'],
  );
  assert.equal((await h.cardNames(driver)).filter((n) => n === pinned.name).length, 1, 'one card for the prompt');
});

test('the detail dialog shows fields as text and hides empty ones; pin flips its label', async () => {
  const markup = '<b>bold</b> & <i>x</i>';
  const full = await createByCommand({
    name: `E2E ${markup}`,
    source: `src ${markup}`,
    notes: `notes ${markup}`,
    tags: [`tag ${markup}`, 't2'],
    content: `content ${markup}`,
  });
  const bare = await createByCommand({ name: 'E2E bare', content: 'bare content' });
  await h.reloadPage(driver);

  await openDetail(full);
  const shown = await h.script(
    driver,
    `const t = (id) => document.getElementById(id).textContent;
     const d = (id) => document.getElementById(id).style.display;
     return { name: t('detailName'), source: t('detailSource'), content: t('detailContent'), notes: t('detailNotes'),
              tags: [...document.querySelectorAll('#detailTags .tag')].map(e => e.textContent),
              sourceShown: d('detailSourceItem'), tagsShown: d('detailTagsContainer'), notesShown: d('detailNotesContainer'),
              bold: document.querySelectorAll('#detailModal b, #detailModal i:not(.fas):not(.fab)').length,
              pin: t('detailPinText'), pinClass: document.getElementById('detailPinBtn').className,
              overflow: document.body.style.overflow }`,
  );
  assert.deepEqual(shown, {
    name: `E2E ${markup}`,
    source: `src ${markup}`,
    content: `content ${markup}`,
    notes: `notes ${markup}`,
    tags: [`tag ${markup}`, 't2'],
    sourceShown: 'flex',
    tagsShown: 'block',
    notesShown: 'block',
    bold: 0,
    pin: '置顶',
    pinClass: 'btn btn-outline',
    overflow: 'hidden',
  });
  await screenshot(driver, 'page-detail-dialog');

  await h.click(driver, await h.byId(driver, 'detailPinBtn'));
  await h.waitUntil(
    async () => (await h.script(driver, "return document.getElementById('detailPinText').textContent")) === '取消置顶',
    'pin label',
  );
  assert.equal(await h.script(driver, "return document.getElementById('detailPinBtn').className"), 'btn btn-outline pinned');
  assert.equal(h.sql(app.dataHome, `SELECT pinned FROM prompts WHERE id = ${full}`)[0].pinned, 1);

  await h.click(driver, await h.byId(driver, 'closeDetailModal'));
  await h.waitUntil(async () => !(await isShown('detailModal')), 'detail closed');
  await h.waitHidden(driver, '#detailModal');
  assert.equal(await h.script(driver, 'return document.body.style.overflow'), '');

  await openDetail(bare);
  const hidden = await h.script(
    driver,
    `const d = (id) => document.getElementById(id).style.display;
     return [d('detailSourceItem'), d('detailTagsContainer'), d('detailNotesContainer')]`,
  );
  assert.deepEqual(hidden, ['none', 'none', 'none']);

  // Escape with both dialogs open closes only the detail dialog.
  await driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys('n').keyUp(Key.CONTROL).perform();
  await h.waitUntil(() => isShown('modal'), 'the form over the detail');
  await driver.actions({ async: true }).sendKeys(Key.ESCAPE).perform();
  await h.waitUntil(async () => !(await isShown('detailModal')), 'detail closed by Escape');
  assert.equal(await isShown('modal'), true, 'the form stays open');
  await driver.actions({ async: true }).sendKeys(Key.ESCAPE).perform();
  await h.waitUntil(async () => !(await isShown('modal')), 'form closed by Escape');
  await h.waitHidden(driver, '#modal');
});

test('copy after a real click puts the content on the clipboard', async () => {
  const content = 'E2E 剪贴板内容\n第二行 <tag> & more';
  const id = await createByCommand({ name: 'E2E copy', content });
  await h.reloadPage(driver);
  await h.clearNotices(driver);
  await openDetail(id);
  await h.click(driver, await h.byId(driver, 'detailCopyBtn'));
  await h.waitNotice(driver, '已复制到剪贴板');
  assert.equal(h.clipboardText(), content);
  await driver.actions({ async: true }).sendKeys(Key.ESCAPE).perform();
  await h.waitHidden(driver, '#detailModal');

  // The card's own copy button too.
  await h.invokeOk(driver, 'update_prompt', { id, name: 'E2E copy', tags: [], content: 'second text' });
  await h.reloadPage(driver);
  await h.clearNotices(driver);
  await clickCardButton(id, '复制');
  await h.waitNotice(driver, '已复制到剪贴板');
  assert.equal(h.clipboardText(), 'second text');
});

test('delete asks first: cancel keeps the card, OK removes it; the last one brings the samples back', async () => {
  const id = await createByCommand({ name: 'E2E delete me' });
  await h.reloadPage(driver);
  const confirmMessage = () => h.script(driver, "const m = document.querySelector('.confirm-message'); return m && m.textContent");

  await clickCardButton(id, '删除');
  assert.equal(await h.waitUntil(confirmMessage, 'the question'), '确定要删除这个提示词吗？');
  await h.click(driver, await h.byId(driver, 'confirmCancel'));
  await h.waitUntil(async () => !(await confirmMessage()), 'question gone');
  assert.ok((await h.cardNames(driver)).includes('E2E delete me'));
  assert.equal(h.sql(app.dataHome, `SELECT COUNT(*) AS n FROM prompts WHERE id = ${id}`)[0].n, 1);

  await h.clearNotices(driver);
  await clickCardButton(id, '删除');
  await h.waitUntil(confirmMessage, 'the question');
  await h.click(driver, await h.byId(driver, 'confirmOk'));
  await h.waitNotice(driver, '删除成功');
  await h.waitUntil(async () => !(await h.cardNames(driver)).includes('E2E delete me'), 'card removed');
  assert.equal(h.sql(app.dataHome, `SELECT COUNT(*) AS n FROM prompts WHERE id = ${id}`)[0].n, 0);

  // Leave one prompt, then delete it through the page.
  const rows = promptRows();
  for (const row of rows.slice(1)) await h.invokeOk(driver, 'delete_prompt', { id: row.id });
  await h.reloadPage(driver);
  await h.waitCardCount(driver, 1);
  await h.clearNotices(driver);
  await clickCardButton(rows[0].id, '删除');
  await h.waitUntil(confirmMessage, 'the question');
  await h.click(driver, await h.byId(driver, 'confirmOk'));
  await h.waitNotice(driver, '删除成功');
  await h.waitCardCount(driver, 8);
  assert.equal(promptRows().length, 8);
});

// Export: the host's real GTK save dialog, answered with xdotool.
async function clickMenuItem(id) {
  // The menu sits in the sticky header; with the list scrolled the driver misplaces it.
  await h.script(driver, 'window.scrollTo(0, 0)');
  await h.hover(driver, await driver.findElement(By.css('.dropdown-toggle')));
  await h.waitOpaque(driver, '.dropdown-menu');
  await (await h.byId(driver, id)).click();
}

async function exportVia(answer) {
  const before = h.visibleWindows();
  await clickMenuItem('exportBtn');
  const dialog = await h.waitNewWindow(before, 'the save dialog');
  h.xdotool('windowfocus', '--sync', dialog);
  await answer(dialog);
  await h.waitWindowGone(dialog);
}

// Exports through the save dialog to `target` and waits for the notice that counts the library;
// returns that count. The dialog opens with the page's suggested name, so its Save button takes
// Return at once.
async function exportTo(target) {
  await exportVia(async () => {
    h.xdotool('key', '--clearmodifiers', 'ctrl+a');
    h.xdotool('type', '--delay', '20', target);
    h.xdotool('key', '--clearmodifiers', 'Return');
  });
  const count = promptRows().length;
  await h.waitNotice(driver, `成功导出 ${count} 个提示词到 ${target}`);
  return count;
}

test('export writes the indented document where the save dialog says; cancel writes nothing', async () => {
  const dir = fs.mkdtempSync(path.join(app.tmpDir, 'export-'));
  const target = path.join(dir, 'library.json');

  await h.clearNotices(driver);
  await exportVia(async () => h.xdotool('key', '--clearmodifiers', 'Escape'));
  await h.waitNotice(driver, '导出已取消');
  assert.deepEqual(fs.readdirSync(dir), []);

  await h.clearNotices(driver);
  const count = await exportTo(target);
  const text = fs.readFileSync(target, 'utf8');
  assert.match(text, /^\{\n {2}"/, 'indented');
  const doc = JSON.parse(text);
  assert.equal(doc.prompts.length, count);
  assert.equal(typeof doc.settings, 'object');
  assert.equal(typeof doc.export_time, 'string');
});

// Import: the page's own file input. Under automation WebKit answers the chooser that the
// input's click opens with a cancel at once, and takes the files WebDriver hands to the input
// later. The test notes the input when the page clicks it (through a weak reference, which
// keeps nothing alive that the page does not keep), puts it into the page once it is to be
// answered, and sends it the path. `meanwhile` runs between the click and the answer.
async function importFile(file, meanwhile = async () => {}) {
  await h.script(
    driver,
    `if (!window.__e2eFileHook) {
       window.__e2eFileHook = true;
       const click = HTMLInputElement.prototype.click;
       HTMLInputElement.prototype.click = function () {
         if (this.type === 'file') window.__e2eFileInput = new WeakRef(this);
         return click.call(this);
       };
     }
     window.__e2eFileInput = null;
     document.querySelectorAll('.e2e-file-input').forEach(e => e.remove());`,
  );
  await clickMenuItem('importBtn');
  await h.waitUntil(() => h.script(driver, 'return window.__e2eFileInput !== null'), 'the file input');
  await meanwhile();
  const input = await h.script(
    driver,
    `const input = window.__e2eFileInput.deref();
     if (!input) return null;
     input.classList.add('e2e-file-input');
     input.style.display = 'none';
     document.body.append(input);
     return input;`,
  );
  assert.ok(input, 'the file input was gone before its chooser was answered');
  assert.equal(await input.getAttribute('accept'), '.json');
  await input.sendKeys(file);
}

const confirmMessage = () => h.script(driver, "const m = document.querySelector('.confirm-message'); return m && m.textContent");

test('import of a valid export replaces the library after the question', async () => {
  const file = path.join(app.tmpDir, 'valid-import.json');
  const exported = await h.invokeOk(driver, 'export_data');
  const three = { ...exported, prompts: exported.prompts.slice(0, 3) };
  fs.writeFileSync(file, JSON.stringify(three, null, 2));
  await createByCommand({ name: 'E2E goes away' });
  await h.reloadPage(driver);

  // Declined first: nothing changes.
  const before = promptRows();
  await h.clearNotices(driver);
  await importFile(file);
  assert.equal(await h.waitUntil(confirmMessage, 'the question'), '确定要导入 3 个提示词吗？这将替换现有的全部提示词。');
  await h.click(driver, await h.byId(driver, 'confirmCancel'));
  await h.waitNotice(driver, '导入已取消');
  assert.deepEqual(promptRows(), before);

  await h.clearNotices(driver);
  await importFile(file);
  await h.waitUntil(confirmMessage, 'the question');
  await h.click(driver, await h.byId(driver, 'confirmOk'));
  await h.waitNotice(driver, '导入成功！共导入 3 个提示词');
  await h.waitCardCount(driver, 3);
  assert.deepEqual(
    promptRows().map((r) => r.id),
    three.prompts.map((p) => p.id).sort((a, b) => a - b),
  );
});

// What the page does while the chooser is open (its update check, the engine's garbage
// collections) does not lose the answer.
test('an import answered after the update check and a garbage collection still asks and imports', async () => {
  const file = path.join(app.tmpDir, 'late-import.json');
  const exported = await h.invokeOk(driver, 'export_data');
  const two = { ...exported, prompts: exported.prompts.slice(0, 2) };
  fs.writeFileSync(file, JSON.stringify(two));
  await h.clearNotices(driver);
  await importFile(file, async () => {
    // The page's own update check, run to its end, then enough garbage for full collections.
    const ran = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      import('/assets/index-CUwnNE3Q.js')
        .then((m) => m.runUpdateCheck(false))
        .then(() => {
          for (let round = 0; round < 3; round++) {
            let junk = [];
            for (let k = 0; k < 30; k++) junk.push(new Array(1e6).fill(k));
            junk = null;
          }
          setTimeout(() => done(true), 50);
        }, (e) => done(String(e)));`);
    assert.equal(ran, true);
  });
  assert.equal(await h.waitUntil(confirmMessage, 'the question'), '确定要导入 2 个提示词吗？这将替换现有的全部提示词。');
  await h.click(driver, await h.byId(driver, 'confirmOk'));
  await h.waitNotice(driver, '导入成功！共导入 2 个提示词');
  await h.waitCardCount(driver, 2);
  assert.deepEqual(
    promptRows().map((r) => r.id),
    two.prompts.map((p) => p.id).sort((a, b) => a - b),
  );
});

test('import of a bad file shows its failure and leaves the library unchanged', async () => {
  const cases = [
    {
      name: 'no-prompts',
      body: '{"settings": {}, "export_time": "2024-01-01T00:00:00Z"}',
      want: (t) => t === '导入失败: 无效的文件格式：缺少 prompts 数组',
    },
    { name: 'top-level-array', body: '[{"prompts": []}]', want: (t) => t === '导入失败: 无效的文件格式：缺少 prompts 数组' },
    {
      name: 'invalid-json',
      body: '{"prompts": [',
      want: (t) => t.startsWith('导入失败: ') && !t.includes('prompts 数组') && t.length > '导入失败: '.length,
    },
    {
      name: 'no-settings',
      body: '{"prompts": [], "export_time": "2024-01-01T00:00:00Z"}',
      confirm: true,
      want: (t) => t.startsWith('导入失败: ') && t.includes('settings'),
    },
  ];
  const before = promptRows();
  for (const c of cases) {
    const file = path.join(app.tmpDir, `${c.name}.json`);
    fs.writeFileSync(file, c.body);
    await h.clearNotices(driver);
    await importFile(file);
    if (c.confirm) {
      assert.equal(await h.waitUntil(confirmMessage, 'the question'), '确定要导入 0 个提示词吗？这将替换现有的全部提示词。');
      await h.click(driver, await h.byId(driver, 'confirmOk'));
    }
    const text = await h.waitNoticeMatching(driver, (t) => t.startsWith('导入失败'), `${c.name}: failure notice`);
    assert.ok(c.want(text), `${c.name}: ${text}`);
    assert.deepEqual(promptRows(), before, `${c.name}: library unchanged`);
    // The page behind the question is back even though the import failed.
    assert.deepEqual(
      await h.script(driver, "return [document.querySelector('.main-container').inert, document.body.style.overflow]"),
      [false, ''],
      c.name,
    );
  }
});

// Replies and arguments of a megabyte and more take the bridge's other roads (a reply fetched over
// the app scheme, an import's argument read straight into its records): a library of several
// megabytes goes out through the save dialog and comes back through the file input whole.
test('a library of several megabytes is exported and imported whole', async () => {
  const big = (i) => `${'长文本 "quoted" \\ back\nslash 混合 '.repeat(20000)}#${i}`;
  const ids = [];
  for (let i = 0; i < 3; i++) ids.push(await createByCommand({ name: `E2E big ${i}`, content: big(i) }));
  await h.reloadPage(driver);
  // The stored texts by their length and ends (the whole texts are more than the tool prints).
  const contents = () =>
    h.sql(
      app.dataHome,
      `SELECT p.id, length(v.content) AS length, substr(v.content, 1, 40) AS head, substr(v.content, -40) AS tail FROM prompts p JOIN versions v ON v.id = p.current_version_id WHERE p.id IN (${ids.join(', ')}) ORDER BY p.id`,
    );
  const sketch = (id, text) => ({ id, length: text.length, head: text.slice(0, 40), tail: text.slice(-40) });
  const want = ids.map((id, i) => sketch(id, big(i)));
  assert.deepEqual(contents(), want);

  const exported = await h.invokeOk(driver, 'export_data');
  assert.ok(Buffer.byteLength(JSON.stringify(exported)) > 2 * (1 << 20), 'a reply of several megabytes');
  const sent = exported.prompts.filter((p) => ids.includes(p.id));
  assert.deepEqual(
    sent.map((p) => p.versions[0].content),
    ids.map((_, i) => big(i)),
  );

  const target = path.join(fs.mkdtempSync(path.join(app.tmpDir, 'big-')), 'big.json');
  await h.clearNotices(driver);
  const count = await exportTo(target);

  await createByCommand({ name: 'E2E goes with the import' });
  await h.reloadPage(driver);
  await h.clearNotices(driver);
  await importFile(target);
  await h.waitUntil(confirmMessage, 'the question');
  await h.click(driver, await h.byId(driver, 'confirmOk'));
  await h.waitNotice(driver, `导入成功！共导入 ${count} 个提示词`);
  assert.equal(promptRows().length, count);
  assert.deepEqual(contents(), want);

  for (const id of ids) await h.invokeOk(driver, 'delete_prompt', { id });
  await h.reloadPage(driver);
});
