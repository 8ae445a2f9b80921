// The bridge as a caller in the real window sees it: byte payloads, numbers the readers refuse,
// argument text that is not JSON or holds a number no double holds, a main frame that stays on
// the app, and the host's file dialogs in the user's language (Chinese here: LANGUAGE=zh_CN
// under a UTF-8 locale).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { APP_URL, serve } from './harness.mjs';
import * as h from './page_helpers.mjs';

const bytesText = (command, key) =>
  `invalid args \`${key}\` for command \`${command}\`: command ${command} expected a value for key ${key} but the IPC call used a bytes payload`;

describe('the bridge in the real window', () => {
  let driver;
  h.appPerSuite({ env: { LANGUAGE: 'zh_CN', LC_ALL: 'C.UTF-8' } }, (started) => ({ driver } = started));

  // Sends the argument object that `build` (a function body) builds in the page.
  const invokeBuilt = (command, build) => h.invoke(driver, command, h.builtInPage(build));

  async function promptCount() {
    const [state, prompts] = await h.invoke(driver, 'get_all_prompts');
    assert.equal(state, 'ok', String(prompts));
    return prompts.length;
  }

  test('a byte payload reaches the commands that read arguments and is refused at their first key', async () => {
    const before = await promptCount();
    const cases = [
      ['toggle_pin', 'id', 'return new Uint8Array([1, 2, 3]);'],
      ['toggle_pin', 'id', 'return new Uint8Array([1, 2, 3]).buffer;'],
      ['delete_prompt', 'id', 'return new DataView(new ArrayBuffer(4));'],
      ['create_prompt', 'name', 'return new Uint8Array(new TextEncoder().encode(\'{"name":"n"}\'));'],
      ['import_data', 'data', 'return new Uint8Array(70000).subarray(5, 69000);'],
      ['get_setting', 'key', 'return new Uint8Array(0);'],
      ['search_prompts', 'query', 'return new Int16Array([-1, 7]);'],
    ];
    for (const [command, key, build] of cases) {
      assert.deepEqual(await invokeBuilt(command, build), ['err', 'string', bytesText(command, key)], `${command}: ${build}`);
    }
    assert.equal(await promptCount(), before);
  });

  test('a number with a fraction or exponent is described in its shortest decimal form', async () => {
    const refusal = (text) => [
      'err',
      'string',
      `invalid args \`id\` for command \`toggle_pin\`: invalid type: floating point \`${text}\`, expected i64`,
    ];
    assert.deepEqual(await invokeBuilt('toggle_pin', 'return { id: 2 ** 64 };'), refusal('18446744073709552000.0'));
    assert.deepEqual(await invokeBuilt('toggle_pin', 'return { id: 1.5 };'), refusal('1.5'));
    assert.deepEqual(await invokeBuilt('toggle_pin', 'return { id: 5e-324 };'), refusal(`0.${'0'.repeat(323)}5`));
  });

  test('argument text that is not JSON names the real cause and stores nothing', async () => {
    const before = await promptCount();
    const notJson = (command, key) =>
      new RegExp(`^invalid args \`${key}\` for command \`${command}\`: the arguments are not valid JSON: .*surrogate`);

    const created = await invokeBuilt('create_prompt', "return { name: 'lone \\ud800 surrogate', tags: [], content: 'c' };");
    assert.equal(created[0], 'err', String(created));
    assert.equal(created[1], 'string');
    assert.match(created[2], notJson('create_prompt', 'name'));

    // An import of a file holding one: the page parses the file and sends the document on.
    const imported = await invokeBuilt(
      'import_data',
      `return { data: JSON.parse(
      '{"prompts": [{"id": 1, "name": "\\\\ud800", "source": null, "notes": null, "tags": [], "pinned": false,' +
      ' "created_at": "2024-01-01T00:00:00+00:00", "updated_at": "2024-01-01T00:00:00+00:00",' +
      ' "current_version_id": null, "versions": []}], "settings": {}, "export_time": "2024-01-01T00:00:00+00:00"}') };`,
    );
    assert.equal(imported[0], 'err', String(imported));
    assert.match(imported[2], notJson('import_data', 'data'));
    assert.equal(await promptCount(), before);

    // A command without arguments answers as for any argument object.
    const listed = await invokeBuilt('get_all_prompts', "return { junk: '\\udc00' };");
    assert.equal(listed[0], 'ok', String(listed));
    assert.equal(listed[1].length, before);
  });

  test('a number no double holds is refused like text that does not parse, and the app answers on', async () => {
    const before = await promptCount();
    // A script in the page decides the text the bridge sends; here through JSON.stringify, which
    // the bridge calls for the arguments of every call.
    const sendText = (command, text) =>
      driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
       const stringify = JSON.stringify;
       JSON.stringify = () => arguments[1];
       let sent;
       try { sent = window.__QUILLCASE__.invoke(arguments[0], {}); } finally { JSON.stringify = stringify; }
       sent.then((v) => done(['ok', v]), (e) => done(['err', typeof e, String(e)]));`,
        command,
        text,
      );
    const digits = '9'.repeat(400);
    const cases = [
      ['{"id": 1e400, "url": 1e400}', '1e400'],
      [`{"id": ${digits}}`, digits],
      ['{"id": 1, "url": "https://example.com/", "data": [{"n": -1e309}]}', '-1e309'],
    ];
    for (const [text, token] of cases) {
      const cause = `the arguments are not valid JSON: number overflow parsing '${token}'`;
      assert.deepEqual(
        await sendText('toggle_pin', text),
        ['err', 'string', `invalid args \`id\` for command \`toggle_pin\`: ${cause}`],
        text,
      );
      assert.deepEqual(
        await sendText('import_data', text),
        ['err', 'string', `invalid args \`data\` for command \`import_data\`: ${cause}`],
        text,
      );
      const listed = await sendText('get_all_prompts', text);
      assert.equal(listed[0], 'ok', String(listed));
      assert.equal(listed[1].length, before);
      // A plugin call, parsed on the main thread: refused as an argument object without its key.
      assert.deepEqual(
        await sendText('plugin:opener|open_url', text),
        ['err', 'string', 'invalid args `url` for command `open_url`: command open_url missing required key url'],
        text,
      );
    }
    assert.equal(await promptCount(), before);
  });

  test("the save and open dialogs speak the page language, with the call's own title when it gives one", async () => {
    const cases = [
      ['save', { defaultPath: 'quillcase-export-2024-12-14.json', filters: [{ name: 'JSON文件', extensions: ['json'] }] }, '保存文件'],
      ['open', {}, '打开文件'],
      ['save', { title: '导出提示词' }, '导出提示词'],
    ];
    for (const [command, options, title] of cases) {
      const before = h.visibleWindows();
      const reply = h.invoke(driver, `plugin:dialog|${command}`, { options });
      const dialog = await h.waitNewWindow(before, `the ${command} dialog`);
      assert.equal(h.xdotool('getwindowname', dialog).trim(), title);
      h.xdotool('windowfocus', '--sync', dialog);
      h.xdotool('key', '--clearmodifiers', 'Escape');
      assert.deepEqual(await reply, ['ok', null], command);
      await h.waitWindowGone(dialog);
    }
  });
  // Last: a fault here would leave the window without the app's page.
  test('the main frame stays on the app: refused loads leave the page as it was, never reloaded', async () => {
    let hits = 0;
    let pageHits = 0;
    const server = await serve({
      '/': () => {
        pageHits += 1;
        return ['text/html', '<!doctype html><p>another origin</p>'];
      },
    });
    // An http redirect into the app's scheme, served by hand (the helper answers 200 only).
    const http = await import('node:http');
    const redirects = http.createServer((req, res) => {
      hits += 1;
      const target = req.url === '/other-host' ? 'quillcase://other.localhost/index.html' : APP_URL;
      res.writeHead(302, { Location: target });
      res.end();
    });
    await new Promise((resolve) => redirects.listen(0, '127.0.0.1', resolve));
    const redirectBase = `http://127.0.0.1:${redirects.address().port}`;
    // A port with nothing listening: the load fails before any response.
    const closed = await serve({});
    const closedUrl = closed.url;
    await closed.close();
    try {
      // How to see that the engine has acted on a target: the request that its server received.
      const requested = { redirect: () => hits, page: () => pageHits };
      const targets = [
        ['about:blank', null],
        ['quillcase://other.localhost/index.html', null],
        ['data:text/html,<p>elsewhere</p>', null],
        [`${redirectBase}/to-app`, 'redirect'],
        [`${redirectBase}/other-host`, 'redirect'],
        [closedUrl, null],
        [server.url, 'page'],
      ];
      for (const [target, kind] of targets) {
        const before = kind && requested[kind]();
        await h.script(driver, 'window.__stay = arguments[0]; location.href = arguments[0];', target);
        if (kind) await h.waitUntil(async () => requested[kind]() > before, `the request to ${target}`);
        // The page may not be replaced or reloaded a moment later either: wait to show that it is not.
        await h.sleep(1000);
        const [url, stay, bridge] = await h.script(driver, 'return [location.href, window.__stay, typeof window.__QUILLCASE__]');
        assert.deepEqual([url, stay, bridge], [APP_URL, target, 'object'], target);
      }
      assert.equal((await h.invoke(driver, 'get_all_prompts'))[0], 'ok');
    } finally {
      await server.close();
      await new Promise((resolve) => redirects.close(resolve));
    }
  });
});
