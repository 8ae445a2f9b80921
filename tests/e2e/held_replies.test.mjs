// Large replies held by the host for the page, in the real window: only the page's own fetch gets
// one, other requests leave it in place, and past the bound the oldest one waiting is dropped.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { serve } from './harness.mjs';
import * as h from './page_helpers.mjs';

// The number of replies the host holds at most (the reply store's count bound).
const HELD_REPLIES = 16;

// Holds back the bridge at the point where it has a large reply's id and is about to fetch it:
// the id goes to window.__heldReplies with `go`, which lets the bridge go on. The bridge calls
// `then` on its message's promise, so wrapping Promise.prototype.then sees the {reply} value.
const GATE = `
  if (window.__heldReplies) return;
  const then = Promise.prototype.then;
  window.__heldReplies = [];
  window.__openGate = () => { Promise.prototype.then = then; };
  Promise.prototype.then = function (onFulfilled, onRejected) {
    if (typeof onFulfilled !== 'function') return then.call(this, onFulfilled, onRejected);
    return then.call(this, (value) => {
      if (!value || typeof value !== 'object' || typeof value.reply !== 'string') return onFulfilled(value);
      let go;
      const gate = new Promise((resolve) => { go = resolve; });
      window.__heldReplies.push({ id: value.reply, go });
      return then.call(gate, () => onFulfilled(value));
    }, onRejected);
  };`;

// Starts get_all_prompts calls whose outcomes land in window.__calls; returns their indexes.
async function startCalls(driver, count) {
  return h.script(
    driver,
    `window.__calls = window.__calls || [];
     const started = [];
     for (let i = 0; i < arguments[0]; i++) {
       const index = window.__calls.push(['pending']) - 1;
       started.push(index);
       window.__QUILLCASE__.invoke('get_all_prompts').then(
         (v) => { window.__calls[index] = ['ok', v.find((p) => p.name === 'E2E held')?.content.length ?? -1]; },
         (e) => { window.__calls[index] = ['err', typeof e, String(e)]; });
     }
     return started;`,
    count,
  );
}

async function waitHeld(driver, count) {
  await h.waitUntil(async () => (await h.script(driver, 'return window.__heldReplies.length')) >= count, `${count} replies held back`);
  return h.script(driver, 'return window.__heldReplies.map((r) => r.id)');
}

async function outcome(driver, index) {
  await h.waitUntil(
    async () => (await h.script(driver, 'return window.__calls[arguments[0]][0]', index)) !== 'pending',
    `call ${index} settled`,
  );
  return h.script(driver, 'return window.__calls[arguments[0]]', index);
}

describe('held replies', () => {
  let driver;
  let other;
  const content = 'x'.repeat(1100000);
  h.appPerSuite({}, async (started) => {
    ({ driver } = started);
    await h.sampleCards(driver);
    // Over a mebibyte: every get_all_prompts reply is held and fetched.
    await h.invokeOk(driver, 'create_prompt', { name: 'E2E held', content, tags: [] });
  });
  before(async () => {
    other = await serve({ '/': ['text/html', '<!doctype html><title>other</title><p>other origin</p>'] });
  });
  after(() => other?.close());

  // Each request as another frame or a page script without the bridge's token could make it.
  const frameRequest = (kind) => `
    const done = arguments[arguments.length - 1];
    const url = 'quillcase://app.localhost/.bridge/reply/' + arguments[0];
    const said = (p) => p.then((r) => r.text().then((t) => done('read ' + t.length)), (e) => done('failed: ' + e));
    if ('${kind}' === 'fetch') said(fetch(url, { cache: 'no-store' }));
    if ('${kind}' === 'no-cors') fetch(url, { mode: 'no-cors', cache: 'no-store' }).then((r) => done('opaque ' + r.type), (e) => done('failed: ' + e));
    if ('${kind}' === 'guessed token') said(fetch(url, { cache: 'no-store', headers: { 'Quillcase-Token': '0'.repeat(32) } }));
    if ('${kind}' === 'image') { const i = new Image(); i.onload = () => done('loaded'); i.onerror = () => done('failed'); i.src = url; }
    if ('${kind}' === 'page fetch') said(fetch('/.bridge/reply/' + arguments[0], { cache: 'no-store' }));`;
  const cases = [
    { kind: 'fetch', inFrame: true },
    { kind: 'no-cors', inFrame: true },
    { kind: 'image', inFrame: true },
    { kind: 'guessed token', inFrame: true },
    { kind: 'page fetch', inFrame: false },
    { kind: 'guessed token', inFrame: false },
  ];

  test('a request without the bridge token neither gets nor uses up a held reply; the page still does', async () => {
    await h.script(driver, GATE);
    await h.loadForeignFrame(driver, other.url);
    try {
      const seen = [];
      for (const [n, { kind, inFrame }] of cases.entries()) {
        const label = `${kind} from ${inFrame ? 'the other origin' : 'the page'}`;
        const [index] = await startCalls(driver, 1);
        const ids = await waitHeld(driver, n + 1);
        if (inFrame) await driver.switchTo().frame(await driver.findElement({ id: 'foreign' }));
        const answer = await driver.executeAsyncScript(frameRequest(kind), ids[n]);
        await driver.switchTo().defaultContent();
        // The bridge's own fetch, let go now, still gets the whole reply.
        await h.script(driver, 'window.__heldReplies[arguments[0]].go()', n);
        seen.push({ label, served: answer.startsWith('read') || answer === 'loaded', answer, call: await outcome(driver, index) });
      }
      const expected = seen.map(({ label, answer }) => ({ label, served: false, answer, call: ['ok', content.length] }));
      assert.deepEqual(seen, expected);
    } finally {
      await driver
        .switchTo()
        .defaultContent()
        .catch(() => {});
      await h.script(driver, "window.__openGate(); document.getElementById('foreign')?.remove()");
    }
  });

  test('past the bound the oldest reply waiting is dropped, and its invoke rejects with "reply not found"', async () => {
    await h.script(driver, 'delete window.__heldReplies; delete window.__calls;');
    await h.script(driver, GATE);
    try {
      // One at a time, so that the host holds them in the order they were started.
      const indexes = [];
      for (let i = 0; i <= HELD_REPLIES; i++) {
        indexes.push(...(await startCalls(driver, 1)));
        await waitHeld(driver, i + 1);
      }
      await h.script(driver, 'for (const r of window.__heldReplies) r.go();');
      assert.deepEqual(await outcome(driver, indexes[0]), ['err', 'string', 'reply not found'], 'the oldest');
      for (const index of indexes.slice(1)) assert.deepEqual(await outcome(driver, index), ['ok', content.length], `call ${index}`);
    } finally {
      await h.script(driver, 'window.__openGate()');
    }
    // The bridge goes on as before.
    const listed = await h.invokeOk(driver, 'get_all_prompts');
    assert.ok(listed.some((p) => p.content === content));
  });
});
