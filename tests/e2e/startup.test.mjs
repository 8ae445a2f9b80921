// Start-up without automation: the fatal stop without a display, and a normal start.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { appBinary, ensureDisplay, runAppPlain, runTool } from './harness.mjs';
import { sleep } from './page_helpers.mjs';

test('without a display the start stops with exit code 101 and says why', async () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(appBinary(), [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (c) => { stderr += c.toString(); });
  const code = await new Promise((resolve) => child.once('exit', resolve));
  assert.equal(code, 101);
  assert.match(stderr, /fatal error in thread 'main': running the application failed: CannotOpenDisplay/);
});

test('a normal start opens one window titled Quillcase, its web data outside the data folder', async () => {
  await ensureDisplay();
  let windows = [];
  const run = await runAppPlain({
    seconds: 30,
    keep: true,
    onStarted: async ({ pid }) => {
      // A search can fail while windows come and go during start-up; look again until one shows.
      for (let tries = 0; tries < 60 && windows.length === 0; tries++) {
        const found = await runTool('xdotool', ['search', '--onlyvisible', '--name', '.+']);
        windows = found.stdout.trim().split('\n').filter(Boolean);
        if (windows.length === 0) await sleep(250);
      }
      // Give the page a moment so that its web data is written.
      await sleep(500);
      const names = [];
      for (const id of windows) names.push((await runTool('xdotool', ['getwindowname', id])).stdout.trim());
      windows = names;
      process.kill(pid, 'SIGTERM');
    },
  });
  assert.deepEqual(windows, ['Quillcase']);
  assert.equal(run.stderr, '');
  assert.ok(existsSync(path.join(run.stateHome, 'com.norvelle.quillcase', 'webview')));
  // Nothing of the web view under the data folder: only the store's own folder may be there.
  const data = readdirSync(run.dataHome);
  assert.ok(data.every((name) => name === 'com.norvelle.quillcase'), String(data));
  if (data.length) assert.deepEqual(readdirSync(path.join(run.dataHome, 'com.norvelle.quillcase')).filter((n) => !n.startsWith('prompts.db')), []);
});
