// Closing the window while commands still run: the app ends at once with exit code 0, after a
// bounded wait for them, and never aborts on its way out.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readlinkSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { closeWindowTool, removeTree, runAppPlain, runTool } from './harness.mjs';
import { waitUntil } from './page_helpers.mjs';

// Polls `probe` every 50 ms.
const waitFor = (probe, what) => waitUntil(probe, what, undefined, 50);

function opensFile(pid, file) {
  try {
    return readdirSync(`/proc/${pid}/fd`).some((fd) => {
      try {
        return readlinkSync(`/proc/${pid}/fd/${fd}`) === file;
      } catch {
        return false;
      }
    });
  } catch {
    return false;
  }
}

function isLocked(db) {
  try {
    execFileSync('sqlite3', [db, 'SELECT count(*) FROM hold'], { stdio: 'pipe' });
    return false;
  } catch (error) {
    return /locked/.test(String(error.stderr));
  }
}

// Two ways the close meets the commands: still waiting on the lock (the exit waits about 2 s,
// then ends the process), or freed by the close (they finish during the exit, dropping the last
// hold on the worker pool on one of its own threads; the library is whole afterwards).
const CASES = [
  { name: 'the lock is still held', release: false },
  { name: 'the lock is released at the close', release: true },
];

for (const c of CASES) {
  test(`closing the window while commands wait on the library exits 0: ${c.name}`, async () => {
    const root = mkdtempSync(path.join(os.tmpdir(), 'quillcase-shutdown-'));
    const dataHome = path.join(root, 'data');
    const folder = path.join(dataHome, 'com.norvelle.quillcase');
    mkdirSync(folder, { recursive: true });
    const db = path.join(folder, 'prompts.db');
    execFileSync('sqlite3', [db, 'CREATE TABLE hold(x);']);
    // Another connection holds the library's lock: every command of the page's start waits on
    // it (up to SQLite's busy timeout of 5 s). It says when it holds the lock, and stops at an
    // error instead of going on without it.
    const holder = spawn('sqlite3', [db], { stdio: ['pipe', 'pipe', 'pipe'] });
    let held = '';
    holder.stdout.on('data', (chunk) => {
      held += chunk.toString();
    });
    holder.stderr.on('data', (chunk) => {
      held += chunk.toString();
    });
    holder.stdin.write('.bail on\n.timeout 20000\nBEGIN EXCLUSIVE;\nINSERT INTO hold VALUES (1);\n.print held\n');
    try {
      await waitFor(() => held.includes('held') || holder.exitCode !== null, 'the lock');
      assert.equal(held.trim(), 'held');
      assert.ok(isLocked(db), 'another connection can still read the library');
      let closedAt = 0;
      const run = await runAppPlain({
        dataHome,
        seconds: 30,
        onStarted: async ({ pid }) => {
          const window = await waitFor(async () => {
            const found = await runTool('xdotool', ['search', '--onlyvisible', '--name', '^Quillcase$']);
            return found.stdout.trim().split('\n').filter(Boolean)[0];
          }, 'the window');
          // A command has opened the library: it waits for the lock from its first statement on.
          await waitFor(() => opensFile(pid, db), 'a command on the library');
          closedAt = Date.now();
          const close = await runTool(closeWindowTool(), [window]);
          assert.equal(close.code, 0, close.stderr);
          if (c.release) holder.stdin.end('ROLLBACK;\n');
        },
      });
      const elapsed = Date.now() - closedAt;
      assert.equal(run.signal, null, run.stderr);
      assert.equal(run.code, 0, run.stderr);
      assert.doesNotMatch(run.stderr, /terminate|deadlock|abort/i);
      if (c.release) {
        // Whatever ran to its end left the library whole: all eight samples or none.
        const count = Number(execFileSync('sqlite3', [db, "SELECT count(*) FROM sqlite_master WHERE name = 'prompts'"]).toString());
        if (count === 1) {
          const prompts = Number(execFileSync('sqlite3', [db, 'SELECT count(*) FROM prompts']).toString());
          assert.ok(prompts === 0 || prompts === 8, `${prompts} prompts`);
        }
      } else {
        // The commands would wait close to 5 s more; the exit waits about 2 s for them.
        assert.ok(elapsed < 4000, `exit ${elapsed} ms after the close`);
      }
    } finally {
      holder.kill('SIGKILL');
      removeTree(root);
    }
  });
}
