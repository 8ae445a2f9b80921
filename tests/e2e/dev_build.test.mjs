// The development build loads the development server, whose origin may call the bridge; the
// database appears only with the first command; closing the window ends the process with 0.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { DEV_URL, devBinary, launchApp, runAppPlain, serve, serveUi } from './harness.mjs';
import { invoke, sleep } from './page_helpers.mjs';

test('the development build shows the page of the development server', async () => {
  const server = await serveUi(1420);
  const app = await launchApp({ binary: devBinary(), url: DEV_URL });
  try {
    assert.equal(await app.driver.executeScript('return window.__QUILLCASE__.dev'), true);
    const [state, prompts] = await invoke(app.driver, 'get_all_prompts');
    assert.equal(state, 'ok', String(prompts));
    assert.equal(prompts.length, 8);
  } finally {
    await app.close();
    await server.close();
  }
});

test('no database before the first command', async () => {
  const server = await serve({ '*': ['text/html', '<!doctype html><title>blank</title><p>nothing asked</p>'] }, 1420);
  const app = await launchApp({ binary: devBinary(), url: DEV_URL });
  try {
    const folder = path.join(app.dataHome, 'com.norvelle.quillcase');
    // The loaded page asks nothing: wait a moment to show that no folder appears all the same.
    await sleep(300);
    assert.equal(existsSync(folder), false);
    const [state] = await invoke(app.driver, 'get_all_prompts');
    assert.equal(state, 'ok');
    assert.ok(existsSync(path.join(folder, 'prompts.db')));
  } finally {
    await app.close();
    await server.close();
  }
});

test('closing the window ends the process with exit code 0', async () => {
  const server = await serve(
    {
      '*': ['text/html', '<!doctype html><title>closing</title><script>setTimeout(() => window.close(), 300)</script>'],
    },
    1420,
  );
  try {
    const run = await runAppPlain({ binary: devBinary(), seconds: 20 });
    assert.equal(run.signal, null);
    assert.equal(run.code, 0, run.stderr);
  } finally {
    await server.close();
  }
});
