// The AI settings the host hands to the page: environment first, else a private settings file.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { launchApp } from './harness.mjs';

async function aiSettings(options) {
  const app = await launchApp(options);
  try {
    return await app.driver.executeScript('return window.__QUILLCASE__.ai');
  } finally {
    await app.close();
  }
}

function configWith(mode, settings) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'quillcase-ai-'));
  mkdirSync(path.join(dir, 'com.norvelle.quillcase'));
  const file = path.join(dir, 'com.norvelle.quillcase', 'ai.json');
  writeFileSync(file, JSON.stringify(settings));
  chmodSync(file, mode);
  return dir;
}

test('without settings there is no key and the default address', async () => {
  assert.deepEqual(await aiSettings(), { apiKey: null, baseUrl: 'https://open.bigmodel.cn' });
});

test('a private settings file is used, one others may read is not, and the environment wins', async () => {
  const settings = { apiKey: 'file-key', baseUrl: 'http://127.0.0.1:9/file' };
  const privateDir = configWith(0o600, settings);
  const openDir = configWith(0o644, settings);
  try {
    assert.deepEqual(await aiSettings({ configHome: privateDir }), settings);
    assert.deepEqual(await aiSettings({ configHome: openDir }), { apiKey: null, baseUrl: 'https://open.bigmodel.cn' });
    assert.deepEqual(await aiSettings({ configHome: privateDir, env: { QUILLCASE_AI_API_KEY: 'env-key' } }), {
      apiKey: 'env-key',
      baseUrl: 'http://127.0.0.1:9/file',
    });
  } finally {
    rmSync(privateDir, { recursive: true, force: true });
    rmSync(openDir, { recursive: true, force: true });
  }
});
