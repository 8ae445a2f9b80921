// The icon font comes with the app: the page draws its icons from the embedded copy and starts
// without a single request to another origin, even where the network takes connections and never
// answers them. Every outside request of the engine is sent to a local trap proxy that records
// it and never replies; a control at the end shows that the trap does see the engine's requests.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { launchApp } from './harness.mjs';
import * as h from './page_helpers.mjs';

// An HTTP proxy that records every request (plain or CONNECT) and answers none of them.
async function startTrap() {
  const hits = [];
  const sockets = new Set();
  const server = http.createServer((req) => {
    hits.push(`${req.method} ${req.url}`);
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  server.on('connect', (req, socket) => {
    hits.push(`CONNECT ${req.url}`);
    sockets.add(socket);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/`;
  return {
    url,
    hits,
    close: () =>
      new Promise((resolve) => {
        for (const socket of sockets) socket.destroy();
        server.close(resolve);
      }),
  };
}

let trap;
let app;
let driver;
let startHits;

before(
  async () => {
    trap = await startTrap();
    // The driver talks to the app over the loopback, which must not go through the trap.
    const local = '127.0.0.1,localhost';
    const proxies = {
      http_proxy: trap.url,
      https_proxy: trap.url,
      HTTP_PROXY: trap.url,
      HTTPS_PROXY: trap.url,
      no_proxy: local,
      NO_PROXY: local,
    };
    app = await launchApp({ env: proxies });
    driver = app.driver;
    await h.waitCardCount(driver, 8);
    await driver.executeAsyncScript('const done = arguments[arguments.length - 1]; document.fonts.ready.then(() => done());');
    // No late request (a font asked for on first use, a timer) may follow: wait a moment to show
    // that none does.
    await h.sleep(1000);
    startHits = [...trap.hits];
  },
  { timeout: 90000 },
); // a page that waits on the network never gets here

after(async () => {
  await app?.close();
  if (trap) await trap.close();
});

test('the icon-font faces are loaded from the embedded sheet', async () => {
  const faces = await h.script(
    driver,
    `
    return [...document.fonts].map((f) => [f.family.replace(/"/g, ''), String(f.weight), f.status]);`,
  );
  const status = (family, weight) => faces.find(([f, w]) => f === family && w === weight)?.[2];
  assert.equal(status('Font Awesome 6 Free', '900'), 'loaded', JSON.stringify(faces));
  assert.equal(status('Font Awesome 6 Brands', '400'), 'loaded', JSON.stringify(faces));
  assert.equal(await h.script(driver, `return document.fonts.check('900 16px "Font Awesome 6 Free"', '\\uf03a');`), true);

  const sheet = await h.script(
    driver,
    `
    const link = [...document.querySelectorAll('link[rel=stylesheet]')].find((l) => l.href.includes('fontawesome'));
    const faces = [...link.sheet.cssRules].filter((r) => r.type === CSSRule.FONT_FACE_RULE).map((r) => r.style.getPropertyValue('src'));
    return { href: link.href, faces };`,
  );
  assert.equal(sheet.href, 'quillcase://app.localhost/assets/fontawesome/css/all.min.css');
  assert.ok(sheet.faces.length >= 4, JSON.stringify(sheet.faces));
});

test('icons are drawn by the font: non-zero widths, and different glyphs differ', async () => {
  const widths = await h.script(
    driver,
    `
    const width = (selector) => document.querySelector(selector).getBoundingClientRect().width;
    const before = getComputedStyle(document.querySelector('#viewToggle i'), '::before');
    return {
      list: width('#viewToggle i'),
      ellipsis: width('.dropdown-toggle i'),
      github: width('.header-link .fa-github'),
      card: width('.prompt-card .card-actions .fa-trash'),
      family: before.fontFamily,
    };`,
  );
  assert.match(widths.family, /Font Awesome 6 Free/);
  for (const key of ['list', 'ellipsis', 'github', 'card']) assert.ok(widths[key] > 0, `${key}: ${JSON.stringify(widths)}`);
  // A missing font draws every icon as the same replacement box; the font's vertical ellipsis is
  // far narrower than its list icon.
  assert.ok(widths.ellipsis < widths.list * 0.6, JSON.stringify(widths));
});

test('the page loads only from its own origin, and nothing leaves it while it starts', async () => {
  const loaded = await h.script(
    driver,
    `
    const urls = [...document.querySelectorAll('link[href], script[src], img[src]')].map((e) => e.href || e.src);
    for (const sheet of document.styleSheets) {
      if (sheet.href) urls.push(sheet.href);
      for (const rule of sheet.cssRules) {
        if (rule.type === CSSRule.FONT_FACE_RULE || rule.type === CSSRule.IMPORT_RULE) {
          for (const m of rule.cssText.matchAll(/url\\(\\s*["']?([^"')]+)/g)) urls.push(new URL(m[1], sheet.href || location.href).href);
        }
      }
    }
    return urls;`,
  );
  assert.ok(loaded.length >= 4, JSON.stringify(loaded));
  for (const url of loaded) assert.ok(url.startsWith('quillcase://app.localhost/'), url);
  assert.deepEqual(startHits, [], 'requests left the app while the page started');
});

// Last: shows that the trap sees this engine's outside requests, plain and secure.
test('control: an outside request of the page does reach the trap', async () => {
  await h.script(
    driver,
    `
    fetch('http://outside.invalid/probe').catch(() => {});
    fetch('https://cdnjs.cloudflare.com/ajax/libs/font-awesome/6.0.0/css/all.min.css').catch(() => {});`,
  );
  await h.waitUntil(() => trap.hits.length >= 2, 'two requests at the trap');
  assert.ok(
    trap.hits.some((hit) => hit.startsWith('GET http://outside.invalid/probe')),
    JSON.stringify(trap.hits),
  );
  assert.ok(trap.hits.includes('CONNECT cdnjs.cloudflare.com:443'), JSON.stringify(trap.hits));
});
