// Outside links: a click on a header link and the opener command hand the address to the
// system's default handler, here a desktop entry in the test's own data folder that writes
// every address it is given into a file; addresses outside the opener's schemes are refused.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { APP_URL, removeTree } from './harness.mjs';
import * as h from './page_helpers.mjs';

// The recorder is the default for the allowed schemes and also for file: addresses and plain
// text, so a refused address that was opened anyway would show up in the record too.
const HANDLED_TYPES = [
  'x-scheme-handler/https',
  'x-scheme-handler/http',
  'x-scheme-handler/mailto',
  'x-scheme-handler/tel',
  'x-scheme-handler/file',
  'x-scheme-handler/ftp',
  'text/plain',
];

function recorderHomes() {
  const root = mkdtempSync(path.join(os.tmpdir(), 'quillcase-links-'));
  const dataHome = path.join(root, 'data');
  const configHome = path.join(root, 'config');
  const record = path.join(root, 'opened.txt');
  const applications = path.join(dataHome, 'applications');
  mkdirSync(applications, { recursive: true });
  mkdirSync(configHome, { recursive: true });
  // In the key file "\\n" reads as "\n" and "%%" as "%", so the shell sees printf "%s\n".
  writeFileSync(
    path.join(applications, 'recorder.desktop'),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=Recorder',
      `Exec=/bin/sh -c 'printf "%%s\\\\n" "$1" >> ${record}' sh %u`,
      `MimeType=${HANDLED_TYPES.join(';')};`,
      'NoDisplay=true',
      '',
    ].join('\n'),
  );
  const defaults = ['[Default Applications]', ...HANDLED_TYPES.map((type) => `${type}=recorder.desktop`), ''].join('\n');
  writeFileSync(path.join(configHome, 'mimeapps.list'), defaults);
  writeFileSync(path.join(applications, 'mimeapps.list'), defaults);
  return { root, dataHome, configHome, record };
}

function recorded(file) {
  return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
}

// Waits until the record holds `count` lines (the caller's assertion shows what it holds if it
// never does), then a little longer.
async function waitRecorded(file, count) {
  try {
    await h.waitUntil(() => recorded(file).length >= count, `${count} recorded addresses`, undefined, 50);
  } catch {
    /* the assertion on the record says what is missing */
  }
  // A second launch of the same address, or of a refused one, may not follow: wait a moment to
  // show that none does.
  await h.sleep(300);
  return recorded(file);
}

describe('outside links', () => {
  let homes;
  let driver;
  h.appPerSuite(
    () => {
      homes = recorderHomes();
      return { dataHome: homes.dataHome, configHome: homes.configHome };
    },
    (started) => ({ driver } = started),
  );
  after(() => {
    if (homes) removeTree(homes.root);
  });

  test('a click on a header link opens its address with the default handler and the page stays', async () => {
    assert.equal(await h.countOf(driver, '.header-links a.header-link'), 2);
    const links = await driver.findElements(By.css('.header-links a.header-link'));
    const handlesBefore = await driver.getAllWindowHandles();
    // Listens after the page's own click handling: was the click taken over there?
    await driver.executeScript(`window.__linkClicks = [];
      window.addEventListener('click', (e) => window.__linkClicks.push(e.defaultPrevented));`);
    const expected = [];
    for (const link of links) {
      const href = await link.getAttribute('href');
      assert.equal(await link.getAttribute('target'), '_blank');
      assert.match(href, /^https:\/\//);
      await link.click();
      expected.push(href);
      // Each address once: the click is turned into one opening, not two.
      assert.deepEqual(await waitRecorded(homes.record, expected.length), expected);
      assert.equal(await driver.getCurrentUrl(), APP_URL);
      assert.equal(await driver.executeScript('return document.readyState'), 'complete');
    }
    assert.deepEqual(await driver.executeScript('return window.__linkClicks'), [true, true]);
    assert.deepEqual(await driver.getAllWindowHandles(), handlesBefore);
    assert.equal(await driver.executeScript('return typeof window.__QUILLCASE__'), 'object');
  });

  test('the opener command opens the allowed schemes and refuses every other address', async () => {
    const start = recorded(homes.record).length;
    const cases = [
      ['file:///etc/passwd', false],
      ['https://example.com/a?b=1#c', true],
      ['ftp://example.com/file.txt', false],
      ['http://127.0.0.1:9/plain', true],
      ['javascript:alert(1)', false],
      ['mailto:someone@example.com', true],
    ];
    const opened = [];
    for (const [url, allowed] of cases) {
      const reply = await h.invoke(driver, 'plugin:opener|open_url', { url });
      if (allowed) {
        assert.deepEqual(reply, ['ok', null], url);
        opened.push(url);
      } else {
        assert.deepEqual(reply, ['err', 'string', `Not allowed to open url ${url}`], url);
      }
      assert.deepEqual((await waitRecorded(homes.record, start + opened.length)).slice(start), opened, url);
    }
    assert.equal(await driver.getCurrentUrl(), APP_URL);
  });
});
