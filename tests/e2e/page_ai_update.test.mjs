// Prompt improvement against a local chat-completions server, and the update
// check: refused by the permission set in the app, simulated on the
// development server.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { DEV_URL, devBinary, removeTree, runAppPlain, screenshot, serveUi } from './harness.mjs';
import * as h from './page_helpers.mjs';

const API_KEY = 'e2e-secret-key-3f9a7c';
const CHAT_PATH = '/api/paas/v4/chat/completions';
const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': 'Content-Type, Authorization',
  'Access-Control-Allow-Methods': 'POST, OPTIONS',
};

// A chat-completions stand-in: records every POST and answers with the
// handler the current case sets.
function startChatServer() {
  const state = {
    requests: [],
    answer: (res) => sendJson(res, { choices: [{ message: { content: 'ok' } }] }),
  };
  const server = http.createServer((req, res) => {
    if (req.method === 'OPTIONS') {
      res.writeHead(204, CORS);
      res.end();
      return;
    }
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      state.requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      state.answer(res, body);
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, state, port: server.address().port }));
  });
}

function stopChatServer(chat) {
  chat.server.closeAllConnections();
  chat.server.close();
}

function sendJson(res, value, delay = 0) {
  setTimeout(() => {
    res.writeHead(200, { ...CORS, 'Content-Type': 'application/json' });
    res.end(JSON.stringify(value));
  }, delay);
}

const answerWith =
  (content, delay = 0) =>
  (res) =>
    sendJson(res, { choices: [{ message: { role: 'assistant', content } }] }, delay);

describe('prompt improvement with a configured key', () => {
  let chat;
  let app;
  let driver;

  before(async () => {
    chat = await startChatServer();
  });
  h.appPerSuite(
    () => ({ env: { QUILLCASE_AI_API_KEY: API_KEY, QUILLCASE_AI_BASE_URL: `http://127.0.0.1:${chat.port}` } }),
    async (started) => {
      ({ app, driver } = started);
      await h.sampleCards(driver);
      await h.click(driver, await h.byId(driver, 'createBtn'));
      await h.waitOpaque(driver, '#modal');
    },
  );
  after(() => stopChatServer(chat));

  const contentValue = () => h.script(driver, "return document.getElementById('content').value");

  async function setContent(text) {
    await h.script(driver, "document.getElementById('content').value = arguments[0]", text);
  }

  async function clickImprove() {
    await h.clearNotices(driver);
    await h.click(driver, await h.byId(driver, 'optimizePromptBtn'));
  }

  const buttonIdle = () =>
    h.script(
      driver,
      "const b = document.getElementById('optimizePromptBtn'); return !b.disabled && !!b.querySelector('.fa-magic') && !b.querySelector('.fa-spinner')",
    );

  test('a good answer replaces the text and fires input; the request is as the service expects', async () => {
    const typed = '  写一首关于秋天的诗\n';
    await setContent(typed);
    await h.script(
      driver,
      `window.__inputEvents = [];
       document.getElementById('content').addEventListener('input', (e) => window.__inputEvents.push({ bubbles: e.bubbles, value: e.target.value }));`,
    );
    chat.state.requests.length = 0;
    chat.state.answer = answerWith('  # 角色\n改进后的提示词\n', 1500);
    await clickImprove();

    // While the request runs: spinner, disabled button, the centred notice.
    const running = await h.script(
      driver,
      "const b = document.getElementById('optimizePromptBtn'); return { disabled: b.disabled, spinner: !!b.querySelector('.fa-spinner.fa-spin') }",
    );
    assert.deepEqual(running, { disabled: true, spinner: true });
    await h.waitNotice(driver, '正在优化提示词...');

    await h.waitNotice(driver, '提示词优化完成！');
    assert.equal(await contentValue(), '# 角色\n改进后的提示词');
    assert.deepEqual(await h.script(driver, 'return window.__inputEvents'), [{ bubbles: false, value: '# 角色\n改进后的提示词' }]);
    await h.waitUntil(buttonIdle, 'the button back');
    await h.waitUntil(async () => !(await h.noticeTexts(driver)).includes('正在优化提示词...'), 'the centred notice gone');

    assert.equal(chat.state.requests.length, 1);
    const [request] = chat.state.requests;
    assert.equal(request.method, 'POST');
    assert.equal(request.url, CHAT_PATH);
    assert.equal(request.headers['content-type'], 'application/json');
    assert.equal(request.headers.authorization, `Bearer ${API_KEY}`);
    const body = JSON.parse(request.body);
    assert.equal(request.body, JSON.stringify(body), 'compact JSON');
    assert.deepEqual(Object.keys(body), ['model', 'messages', 'temperature', 'stream']);
    assert.equal(body.model, 'glm-4.5-flash');
    assert.equal(body.temperature, 0.6);
    assert.equal(body.stream, false);
    assert.deepEqual(
      body.messages.map((m) => [Object.keys(m), m.role]),
      [
        [['role', 'content'], 'system'],
        [['role', 'content'], 'user'],
      ],
    );
    const system = body.messages[0].content;
    assert.equal(system.length, 475);
    assert.equal(Buffer.byteLength(system, 'utf8'), 1065);
    assert.equal(system.split('\n').length, 25);
    assert.ok(!system.endsWith('\n'));
    for (const heading of ['# 角色 (Role)', '# 任务 (Task)', '## 要求 (Requirements)', '## 实现目标 (Objectives)', '# 格式 (Format)']) {
      assert.ok(system.split('\n').includes(heading), heading);
    }
    assert.equal(body.messages[1].content, `请优化以下提示词：\n\n${typed}`);
  });

  test('failures keep the text and name their cause', async () => {
    const cases = [
      { name: 'same after trimming', answer: answerWith('  同一段提示词 \n'), text: '同一段提示词', notice: '优化失败，请稍后重试' },
      { name: 'empty answer', answer: answerWith(''), text: '另一段提示词', notice: '优化失败，请稍后重试' },
      {
        name: 'server error',
        answer: (res) => {
          res.writeHead(500, 'Internal Server Error', { ...CORS, 'Content-Type': 'text/plain' });
          res.end('boom body');
        },
        text: '出错的提示词',
        notice: '优化失败: API请求失败: 500 Internal Server Error - boom body',
      },
      { name: 'no choices', answer: (res) => sendJson(res, { id: 'x' }), text: '无选项', notice: '优化失败: API返回数据格式错误' },
      { name: 'empty choices', answer: (res) => sendJson(res, { choices: [] }), text: '空选项', notice: '优化失败: API返回数据格式错误' },
      {
        name: 'choice without message',
        answer: (res) => sendJson(res, { choices: [{ index: 0 }] }),
        text: '无消息',
        notice: '优化失败: API返回数据格式错误',
      },
    ];
    for (const c of cases) {
      await setContent(c.text);
      chat.state.requests.length = 0;
      chat.state.answer = c.answer;
      await clickImprove();
      await h.waitNotice(driver, c.notice);
      assert.equal(await contentValue(), c.text, `${c.name}: text kept`);
      assert.equal(chat.state.requests.length, 1, `${c.name}: one request`);
      await h.waitUntil(buttonIdle, `${c.name}: button back`);
    }
  });

  test('blank content sends nothing', async () => {
    await setContent('  \n\t ');
    chat.state.requests.length = 0;
    await clickImprove();
    await h.waitNotice(driver, '请先输入提示词内容');
    // A request may not follow either: wait a moment to show that none does.
    await h.sleep(500);
    assert.equal(chat.state.requests.length, 0);
  });

  test('a refused connection shows the engine message', async () => {
    chat.server.closeAllConnections();
    await new Promise((resolve) => chat.server.close(resolve));
    await setContent('连接失败的提示词');
    await clickImprove();
    const text = await h.waitNoticeMatching(driver, (t) => t.startsWith('优化失败'), 'the failure notice');
    assert.ok(text.startsWith('优化失败: ') && text.length > '优化失败: '.length, text);
    assert.ok(!text.includes('API请求失败') && !text.includes('API返回数据格式错误'), text);
    assert.equal(await contentValue(), '连接失败的提示词');
    await h.waitUntil(buttonIdle, 'button back');
  });

  test('the key never appears in the output or in any file the app wrote', async () => {
    assert.ok(!app.driverLog().includes(API_KEY), 'driver and app log');
    assert.deepEqual(filesHolding(app.tmpDir, API_KEY), []);
    // A plain run that has started its page and written the library; it ends there.
    const run = await runAppPlain({
      env: { QUILLCASE_AI_API_KEY: API_KEY },
      seconds: 0,
      keep: true,
      onStarted: ({ dataHome, stateHome }) =>
        h.waitUntil(
          () => sampleCount(dataHome) === 8 && fs.existsSync(path.join(stateHome, 'com.norvelle.quillcase', 'webview')),
          'the page to load the library',
        ),
    });
    try {
      assert.ok(!run.stdout.includes(API_KEY) && !run.stderr.includes(API_KEY), 'plain run output');
      assert.deepEqual(filesHolding(run.tmpDir, API_KEY), []);
    } finally {
      removeTree(run.tmpDir);
    }
  });
});

// The number of prompts in the store under `dataHome`, or null while it cannot be read yet.
function sampleCount(dataHome) {
  try {
    return h.sql(dataHome, 'SELECT count(*) AS n FROM prompts')[0].n;
  } catch {
    return null;
  }
}

// The files under `dir` whose bytes contain `text`.
function filesHolding(dir, text) {
  const needle = Buffer.from(text);
  const found = [];
  const walk = (folder) => {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile() && fs.readFileSync(full).includes(needle)) found.push(full);
    }
  };
  walk(dir);
  return found;
}

describe('prompt improvement without a key', () => {
  let chat;
  let driver;

  before(async () => {
    chat = await startChatServer();
  });
  // A base address is set but no key, neither in the environment nor in a file.
  h.appPerSuite(
    () => ({ env: { QUILLCASE_AI_BASE_URL: `http://127.0.0.1:${chat.port}` } }),
    async (started) => {
      ({ driver } = started);
      await h.sampleCards(driver);
    },
  );
  after(() => stopChatServer(chat));

  test('the button says no key is configured and sends nothing', async () => {
    await h.click(driver, await h.byId(driver, 'createBtn'));
    await h.waitOpaque(driver, '#modal');
    await h.script(driver, "document.getElementById('content').value = '需要优化的提示词'");
    await h.clearNotices(driver);
    await h.click(driver, await h.byId(driver, 'optimizePromptBtn'));
    const text = await h.waitNoticeMatching(driver, (t) => t.includes('API 密钥'), 'the no-key notice');
    assert.ok(text.includes('未配置'), text);
    // A request may not follow either: wait a moment to show that none does.
    await h.sleep(500);
    assert.equal(chat.state.requests.length, 0);
    assert.equal(await h.script(driver, "return document.getElementById('content').value"), '需要优化的提示词');
  });
});

describe('update check in the app', () => {
  let driver;
  h.appPerSuite({}, async (started) => {
    ({ driver } = started);
    await h.sampleCards(driver);
  });

  const buttonState = () =>
    h.script(
      driver,
      "const b = document.getElementById('checkUpdateBtn'); return { title: b.title, classes: [...b.classList].filter(c => c === 'checking' || c === 'has-update') }",
    );

  test('the silent check at start shows nothing', async () => {
    // The page checks five seconds after its start-up ends; a watch on the button's state set up
    // before then sees the check begin and end. A page that reached this point later than that
    // is loaded again.
    await h.waitUntil(
      async () => {
        await h.watchNotices(driver);
        const early = await h.script(
          driver,
          `
        const button = document.getElementById('checkUpdateBtn');
        window.__e2eButtonStates = [];
        new MutationObserver((records) => {
          for (const r of records) window.__e2eButtonStates.push(r.oldValue ?? '', button.className);
        }).observe(button, { attributes: true, attributeFilter: ['class'], attributeOldValue: true });
        return performance.now() < 5000;`,
        );
        if (!early) await h.reloadPage(driver);
        return early;
      },
      'a page watched before its check',
      undefined,
      0,
    );
    await h.waitUntil(async () => {
      const [states, now] = await h.script(
        driver,
        "return [window.__e2eButtonStates, document.getElementById('checkUpdateBtn').className]",
      );
      return states.some((c) => c.split(' ').includes('checking')) && !now.split(' ').includes('checking');
    }, 'the silent check to begin and end');
    assert.deepEqual(await h.shownNotices(driver), []);
    assert.deepEqual(await buttonState(), { title: '检查更新', classes: [] });
    assert.equal(await h.script(driver, "return document.querySelectorAll('.update-modal, .update-progress-modal').length"), 0);
  });

  test('a click is refused by the permission set and the button returns to idle', async () => {
    await h.clearNotices(driver);
    await h.click(driver, await h.byId(driver, 'checkUpdateBtn'));
    await h.waitNotice(driver, '检查更新失败: Command plugin:updater|check not allowed by ACL');
    await h.waitUntil(async () => (await buttonState()).classes.length === 0, 'idle button');
    assert.deepEqual(await buttonState(), { title: '检查更新', classes: [] });
    assert.equal(await h.script(driver, "return document.querySelectorAll('.update-modal, .update-progress-modal').length"), 0);
  });
});

describe('simulated update on the development server', () => {
  let server;
  let driver;

  before(async () => {
    server = await serveUi(1420);
  });
  h.appPerSuite({ binary: devBinary(), url: DEV_URL }, async (started) => {
    ({ driver } = started);
    await h.waitUntil(async () => (await h.script(driver, 'return location.hostname')) === 'localhost', 'the development page');
  });
  after(() => server?.close());

  test('the button runs the test dialog, the progress to its end and the final notice', async () => {
    await h.waitUntil(() => h.script(driver, "return document.querySelectorAll('#promptList > *').length > 0"), 'the list');
    await h.clearNotices(driver);
    await h.click(driver, await h.byId(driver, 'checkUpdateBtn'));
    const dialog = await h.waitUntil(
      () =>
        h.script(
          driver,
          `const m = document.querySelector('.update-modal'); if (!m) return null;
           return { title: m.querySelector('h2').textContent, version: m.querySelector('.update-version').textContent,
                    body: m.querySelector('.update-body').textContent,
                    later: document.getElementById('testUpdateLater').textContent.trim(), now: document.getElementById('testUpdateNow').textContent.trim() }`,
        ),
      'the test dialog',
    );
    assert.equal(dialog.title, '发现新版本 (测试)');
    assert.equal(dialog.version, 'v0.2.0');
    assert.ok(dialog.body.startsWith('\n          🧪 这是一个测试更新对话框\n'), JSON.stringify(dialog.body));
    assert.ok(dialog.body.endsWith('注意：这只是一个演示，不会真正更新应用。\n        '));
    assert.deepEqual([dialog.later, dialog.now], ['稍后更新', '模拟更新']);
    await screenshot(driver, 'page-test-update-dialog');

    // The dialog slides and scales in: h.click waits until its button stands still.
    await h.click(driver, await h.byId(driver, 'testUpdateNow'));
    const seen = new Set();
    await h.waitUntil(
      async () => {
        const progress = await h.script(
          driver,
          "const t = document.getElementById('testProgressText'); const b = document.getElementById('testProgressBar'); return t ? { text: t.textContent, width: b.style.width } : null",
        );
        if (progress) seen.add(progress.text);
        return progress && progress.text === '更新完成！' && progress.width === '100%';
      },
      'the progress to end',
      60000,
      50,
    );
    assert.ok(seen.has('更新完成！'));
    await h.waitNotice(driver, '🎉 模拟更新完成！在真实环境中，应用会自动重启。');
    assert.equal(await h.script(driver, "return document.querySelectorAll('.update-progress-modal').length"), 0);
  });
});
