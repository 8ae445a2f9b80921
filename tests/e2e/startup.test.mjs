// Start-up without automation: the fatal stop without a display, and a normal start.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { appBinary, ensureDisplay, removeTree, runAppPlain, runTool } from './harness.mjs';
import { waitUntil } from './page_helpers.mjs';

test('without a display the start stops with exit code 101 and says why', async () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(appBinary(), [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (c) => {
    stderr += c.toString();
  });
  const code = await new Promise((resolve) => child.once('exit', resolve));
  assert.equal(code, 101);
  assert.match(stderr, /fatal error in thread 'main': running the application failed: CannotOpenDisplay/);
});

test('a normal start opens one window titled Quillcase, its web data outside the data folder', async () => {
  await ensureDisplay();
  let names = [];
  let startOutput;
  const run = await runAppPlain({
    seconds: 0,
    keep: true,
    onStarted: async ({ dataHome, stateHome, output }) => {
      // The page has started once its first command has made the store file, and the web view
      // has made its folders by then.
      await waitUntil(() => existsSync(path.join(dataHome, 'com.norvelle.quillcase', 'prompts.db')), 'the page to open the library');
      await waitUntil(() => existsSync(path.join(stateHome, 'com.norvelle.quillcase', 'webview')), 'the web view folder');
      // The names of all visible named windows in one look (a window may go between two looks).
      names = await waitUntil(async () => {
        const found = await runTool('xdotool', ['search', '--onlyvisible', '--name', '.+', 'getwindowname', '%@']);
        return found.code === 0 && found.stdout.trim().split('\n').filter(Boolean);
      }, 'the visible windows');
      // What the start wrote: the end that follows is a kill, which may catch the web engine's
      // helper processes in the middle of their own start.
      startOutput = output();
    },
  });
  try {
    assert.deepEqual(names, ['Quillcase']);
    assert.equal(startOutput.stderr, '');
    // Nothing of the web view under the data folder: only the store's own folder may be there.
    const data = readdirSync(run.dataHome);
    assert.ok(
      data.every((name) => name === 'com.norvelle.quillcase'),
      String(data),
    );
    if (data.length)
      assert.deepEqual(
        readdirSync(path.join(run.dataHome, 'com.norvelle.quillcase')).filter((n) => !n.startsWith('prompts.db')),
        [],
      );
  } finally {
    removeTree(run.tmpDir);
  }
});
