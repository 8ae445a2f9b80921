// The real window under WebDriver: origin, bridge replies and refusals, who may call the
// bridge, and the window's size.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { display, runTool, screenshot, serve } from './harness.mjs';
import * as h from './page_helpers.mjs';

describe('the app window', () => {
  let app;
  let driver;
  h.appPerSuite({}, (started) => ({ app, driver } = started));

  test('the page comes from the app origin', async () => {
    assert.equal(await driver.getCurrentUrl(), 'quillcase://app.localhost/index.html');
    assert.equal(await driver.executeScript('return location.origin'), 'quillcase://app.localhost');
    assert.equal(await driver.executeScript('return window.__QUILLCASE__.dev'), false);
    const shot = await screenshot(driver, 'main-window');
    assert.ok(existsSync(shot));
  });

  test('get_all_prompts resolves with the eight samples', async () => {
    const [state, prompts] = await h.invoke(driver, 'get_all_prompts');
    assert.equal(state, 'ok', String(prompts));
    assert.ok(Array.isArray(prompts));
    assert.equal(prompts.length, 8);
    for (const prompt of prompts) assert.equal(typeof prompt, 'object');
    assert.ok(existsSync(path.join(app.dataHome, 'com.norvelle.quillcase', 'prompts.db')));
    // A byte payload reaches the command too; get_all_prompts ignores its arguments.
    const [bytesState, again] = await h.invoke(driver, 'get_all_prompts', h.builtInPage('return new Uint8Array([1, 2, 3]);'));
    assert.equal(bytesState, 'ok');
    assert.equal(again.length, 8);
  });

  test('refusals reject with plain strings', async () => {
    const cases = [
      ['nope', {}, 'Command nope not found'],
      ['Get_all_prompts', {}, 'Command Get_all_prompts not found'],
      ['plugin:updater|check', {}, 'Command plugin:updater|check not allowed by ACL'],
      ['plugin:updater|download_and_install', {}, 'Command plugin:updater|download_and_install not allowed by ACL'],
      ['plugin:process|restart', {}, 'Command plugin:process|restart not allowed by ACL'],
      ['plugin:fs|write_text_file', { path: '/tmp/x' }, 'Command plugin:fs|write_text_file not allowed by ACL'],
      ['plugin:fs|read_text_file', { path: '/etc/hostname' }, 'forbidden path: /etc/hostname'],
      ['plugin:opener|open_url', { url: 'file:///etc/passwd' }, 'Not allowed to open url file:///etc/passwd'],
    ];
    for (const [command, args, text] of cases) {
      assert.deepEqual(await h.invoke(driver, command, args), ['err', 'string', text], command);
    }
  });

  test("a refused argument rejects with the frame's text", async (t) => {
    const reply = await h.invoke(driver, 'toggle_pin', {});
    if (reply[0] === 'err' && reply[2].endsWith('is not available yet')) {
      t.skip('toggle_pin is not written yet');
      return;
    }
    assert.deepEqual(reply, ['err', 'string', 'invalid args `id` for command `toggle_pin`: command toggle_pin missing required key id']);
  });

  test('a large reply arrives whole, and a reply the host does not hold is not served', async () => {
    // A reply of over a mebibyte goes over the app scheme; it arrives whole.
    const content = 'x'.repeat(1100000);
    await h.invokeOk(driver, 'create_prompt', { name: 'E2E large', content, tags: [] });
    const listed = await h.invokeOk(driver, 'get_all_prompts');
    const large = listed.find((p) => p.name === 'E2E large');
    assert.ok(large && large.content === content, 'the large prompt arrived whole');
    // An id the host holds no reply for (read already, dropped, or never given) fails the load
    // instead of answering with the page.
    const stale = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      fetch('/.bridge/reply/' + 'f'.repeat(32), { cache: 'no-store' })
        .then((r) => r.text().then((t) => done('served: ' + t.slice(0, 40))), () => done('failed'));`);
    assert.equal(stale, 'failed');
    await h.invokeOk(driver, 'delete_prompt', { id: large.id });
  });

  test('a page of another origin cannot call the bridge', async () => {
    const other = await serve({
      '/': ['text/html', '<!doctype html><title>other</title><p>other origin</p>'],
    });
    try {
      // Inside the app's page, as a frame.
      await h.loadForeignFrame(driver, other.url);
      await driver.switchTo().frame(await driver.findElement({ id: 'foreign' }));
      assert.equal(await driver.executeScript('return location.origin'), other.url.replace(/\/$/, ''));
      assert.equal(await driver.executeScript('return typeof window.__QUILLCASE__'), 'undefined');
      // Even the raw message channel answers nothing but a refusal.
      const raw = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillcase;
        if (!handler) { done(['no handler']); return; }
        handler.postMessage({ cmd: 'get_all_prompts', args: '{}' })
          .then((v) => done(['ok', String(v)]), (e) => done(['err', String(e && e.message || e)]));`);
      assert.notEqual(raw[0], 'ok', String(raw));
      await driver.switchTo().defaultContent();

      // As the main document: the view stays on the app.
      await driver.get(other.url).catch(() => {});
      assert.equal(await driver.getCurrentUrl(), 'quillcase://app.localhost/index.html');
      assert.equal(await driver.executeScript('return typeof window.__QUILLCASE__'), 'object');
    } finally {
      await driver
        .switchTo()
        .defaultContent()
        .catch(() => {});
      await other.close();
    }
  });

  test('the window is 1200 x 800 with a minimum of 800 x 600, titled Quillcase, its class the identifier', async () => {
    const found = await runTool('xdotool', ['search', '--onlyvisible', '--name', '^Quillcase$']);
    const ids = found.stdout.trim().split('\n').filter(Boolean);
    assert.equal(ids.length, 1, `windows: ${found.stdout}`);
    const info = await runTool('xwininfo', ['-id', ids[0]]);
    assert.match(info.stdout, /Width: 1200\b/);
    assert.match(info.stdout, /Height: 800\b/);
    // Centred on the 1600 x 1000 screen.
    assert.match(info.stdout, /Absolute upper-left X: {2}200\b/);
    assert.match(info.stdout, /Absolute upper-left Y: {2}100\b/);
    const hints = await runTool('xprop', ['-id', ids[0], 'WM_NORMAL_HINTS', 'WM_NAME', 'WM_CLASS']);
    assert.match(hints.stdout, /program specified minimum size: 800 by 600/);
    assert.match(hints.stdout, /WM_NAME\(\w+\) = "Quillcase"/);
    // Name and class are the identifier, as the installed desktop entry's StartupWMClass says.
    assert.match(hints.stdout, /WM_CLASS\(STRING\) = "com\.norvelle\.quillcase", "com\.norvelle\.quillcase"/);
    assert.ok(display().startsWith(':'));
  });
});
