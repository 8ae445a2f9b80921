// End-to-end harness: a virtual display, WebKitWebDriver and a selenium session driving the
// real quillcase window. One Xvfb per test process; every launch gets fresh XDG folders.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../..');
export const APP_URL = 'quillcase://app.localhost/index.html';
// The development server a development build loads, on its fixed port.
export const DEV_URL = 'http://localhost:1420/';

export function appBinary() {
  return process.env.QUILLCASE_BIN || path.join(repoRoot, 'build/src/app/quillcase');
}

export function devBinary() {
  return process.env.QUILLCASE_DEV_BIN || path.join(repoRoot, 'build/src/app/quillcase-dev');
}

// Built beside the tests: sends a window the close request a window manager would send.
export function closeWindowTool() {
  return process.env.QUILLCASE_CLOSE_WINDOW || path.join(repoRoot, 'build/tests/e2e/quillcase_close_window');
}

// The store's category table ({ key: [keywords] }, in table order), as the built store holds it.
export function storeCategoryTable() {
  const tool = process.env.QUILLCASE_CATEGORY_TABLE || path.join(repoRoot, 'build/tests/e2e/quillcase_category_table');
  return JSON.parse(execFileSync(tool).toString());
}

export function outDir() {
  const dir = process.env.QUILLCASE_E2E_OUT || path.join(repoRoot, 'build/e2e-shots');
  mkdirSync(dir, { recursive: true });
  return dir;
}

const debug = process.env.QUILLCASE_E2E_DEBUG ? (...a) => console.error('[e2e]', ...a) : () => {};
const children = new Set();
function track(child) {
  children.add(child);
  child.on('exit', () => children.delete(child));
  return child;
}
process.on('exit', () => {
  for (const child of children) {
    try {
      child.kill('SIGKILL');
    } catch {
      /* already gone */
    }
  }
});

let displayName = null;

// Starts Xvfb once per process and returns its DISPLAY (":N").
async function startDisplay() {
  if (displayName) return displayName;
  const child = track(
    spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    }),
  );
  const number = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not start')), 60000);
    child.stdio[3].on('data', (chunk) => {
      text += chunk.toString();
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    child.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  // The display lives as long as the test process and must not keep it alive.
  child.stdio[3].destroy();
  child.unref();
  displayName = `:${number}`;
  await startSessionBus();
  return displayName;
}

// One private session bus and runtime folder per test process: the accessibility bus that the
// web engine starts on first use is then the process's own, and ends with it.
let sessionBus = null;
let runtimeDir = null;
async function startSessionBus() {
  runtimeDir = mkdtempSync(path.join(os.tmpdir(), 'quillcase-run-'));
  const child = track(
    spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1', `--address=unix:dir=${runtimeDir}`], {
      stdio: ['ignore', 'pipe', 'ignore'],
      env: { ...process.env, DISPLAY: displayName, XDG_RUNTIME_DIR: runtimeDir },
    }),
  );
  sessionBus = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('dbus-daemon did not start')), 60000);
    child.stdout.on('data', (chunk) => {
      text += chunk.toString();
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    child.on('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
  child.stdout.destroy();
  child.unref();
  process.on('exit', () => rmSync(runtimeDir, { recursive: true, force: true }));
}

// The DISPLAY of the virtual display (started on first use).
export function display() {
  if (!displayName) throw new Error('display() before launchApp(): no display started yet');
  return displayName;
}

export async function ensureDisplay() {
  return startDisplay();
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A driver that could not listen on its port: another process took the port between freePort()
// and the driver's start.
class PortTaken extends Error {}

async function waitForDriver(port, child, log) {
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) {
      if (/Unable to listen/.test(log())) throw new PortTaken(`port ${port} was taken`);
      throw new Error(`WebKitWebDriver exited with ${child.exitCode}: ${log()}`);
    }
    try {
      const res = await fetch(`http://127.0.0.1:${port}/status`);
      if (res.ok) return;
    } catch {
      /* not listening yet */
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('WebKitWebDriver did not start');
}

// Fresh XDG folders in a new temp folder (`dataHome` and `configHome` may be given instead);
// `gtkSettings` ({ name: value }) go into the GTK settings file of the fresh config folder.
function freshHomes({ dataHome, configHome, gtkSettings } = {}) {
  const tmpDir = mkdtempSync(path.join(os.tmpdir(), 'quillcase-e2e-'));
  const homes = {
    tmpDir,
    dataHome: dataHome || path.join(tmpDir, 'data'),
    configHome: configHome || path.join(tmpDir, 'config'),
    stateHome: path.join(tmpDir, 'state'),
    cacheHome: path.join(tmpDir, 'cache'),
  };
  for (const dir of [homes.dataHome, homes.configHome, homes.stateHome, homes.cacheHome]) mkdirSync(dir, { recursive: true });
  if (gtkSettings) {
    if (configHome) throw new Error('gtkSettings need the fresh config folder');
    mkdirSync(path.join(homes.configHome, 'gtk-3.0'));
    const lines = Object.entries(gtkSettings).map(([name, value]) => `${name} = ${value}`);
    writeFileSync(path.join(homes.configHome, 'gtk-3.0', 'settings.ini'), ['[Settings]', ...lines, ''].join('\n'));
  }
  return homes;
}

// The environment of the app: fresh XDG folders, the virtual display, no session services
// of the machine, plus `env`.
function appEnv(homes, env) {
  const base = { ...process.env };
  for (const key of ['WAYLAND_DISPLAY', 'QUILLCASE_AI_API_KEY', 'QUILLCASE_AI_BASE_URL']) {
    delete base[key];
  }
  return {
    ...base,
    DISPLAY: displayName,
    XDG_DATA_HOME: homes.dataHome,
    XDG_CONFIG_HOME: homes.configHome,
    XDG_STATE_HOME: homes.stateHome,
    XDG_CACHE_HOME: homes.cacheHome,
    XDG_RUNTIME_DIR: runtimeDir,
    DBUS_SESSION_BUS_ADDRESS: sessionBus,
    NO_AT_BRIDGE: '1',
    GDK_BACKEND: 'x11',
    // Mesa's shader cache is written by the web process after the app has gone.
    MESA_SHADER_CACHE_DISABLE: 'true',
    ...env,
  };
}

async function waitForApp(driver, url, timeoutMs) {
  await driver.wait(
    async () => {
      try {
        const [current, state] = await driver.executeScript('return [location.href, document.readyState]');
        return current === url && state === 'complete';
      } catch {
        return false;
      }
    },
    timeoutMs,
    `the page ${url} did not load`,
  );
}

// Removes a test's temp folder; the web process may still be writing its caches for a moment
// after the app has gone, so a folder that fills again is retried.
export function removeTree(dir) {
  try {
    rmSync(dir, { recursive: true, force: true, maxRetries: 30, retryDelay: 100 });
  } catch (error) {
    // A web process still writing into it must not fail the test; the folder is temporary.
    process.stderr.write(`could not remove ${dir}: ${error.message}\n`);
  }
}

// Starts the app under WebKitWebDriver and returns the session once the page has loaded: the
// development build's page of the development server, the release build's own.
export async function launchApp({ env = {}, dataHome, configHome, gtkSettings, width, height, binary, url } = {}) {
  if (!url) url = binary && path.resolve(binary) === path.resolve(devBinary()) ? DEV_URL : APP_URL;
  await startDisplay();
  const homes = freshHomes({ dataHome, configHome, gtkSettings });
  let driverProcess;
  let port;
  let driverLog = '';
  // The app's standard output reaches us through the driver's.
  let appStdout = '';
  // A free port can be taken by another process before the driver listens on it: then the
  // driver starts again on another one.
  for (let attempt = 1; ; attempt += 1) {
    port = await freePort();
    driverLog = '';
    // The app runs in the test's own folder, where a file dialog opens by default.
    driverProcess = track(
      spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
        env: appEnv(homes, env),
        cwd: homes.tmpDir,
        stdio: ['ignore', 'pipe', 'pipe'],
      }),
    );
    driverProcess.stderr.on('data', (chunk) => {
      driverLog += chunk.toString();
    });
    driverProcess.stdout.on('data', (chunk) => {
      appStdout += chunk.toString();
    });
    try {
      await waitForDriver(port, driverProcess, () => driverLog);
      break;
    } catch (error) {
      driverProcess.kill('SIGKILL');
      if (!(error instanceof PortTaken) || attempt >= 5) {
        removeTree(homes.tmpDir);
        throw error;
      }
    }
  }
  debug('driver up', port);

  const capabilities = {
    browserName: 'Quillcase',
    'webkitgtk:browserOptions': { binary: binary || appBinary(), args: ['--automation'] },
  };
  let driver;
  try {
    driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(capabilities).build();
    debug('session', await driver.getSession().then((s) => s.getId()));
    if (width && height) await driver.manage().window().setRect({ width, height });
    await waitForApp(driver, url, 60000);
  } catch (error) {
    driverProcess.kill('SIGKILL');
    removeTree(homes.tmpDir);
    error.message += `\n${driverLog}`;
    throw error;
  }

  let closed = false;
  return {
    driver,
    dataHome: homes.dataHome,
    configHome: homes.configHome,
    tmpDir: homes.tmpDir,
    homes,
    driverLog: () => driverLog,
    stdout: () => appStdout,
    async close() {
      if (closed) return;
      closed = true;
      try {
        await driver.quit();
      } catch {
        /* the app may be gone already */
      }
      driverProcess.kill('SIGTERM');
      await new Promise((r) => (driverProcess.exitCode !== null ? r() : driverProcess.once('exit', r)));
      removeTree(homes.tmpDir);
    },
  };
}

// Runs the app without automation; after `onStarted` (awaited; it gets the process id, the
// folders and `output()`, the app's output so far) has returned, it runs for `seconds` more (or
// until it exits), then ends it.
// Returns { code, signal, stdout, stderr, dataHome, configHome, tmpDir }.
export async function runAppPlain({ env = {}, dataHome, configHome, seconds = 3, binary, args = [], keep = false, onStarted } = {}) {
  await startDisplay();
  const homes = freshHomes({ dataHome, configHome });
  const child = track(
    spawn(binary || appBinary(), args, { env: appEnv(homes, env), cwd: homes.tmpDir, stdio: ['ignore', 'pipe', 'pipe'] }),
  );
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (c) => {
    stdout += c.toString();
  });
  child.stderr.on('data', (c) => {
    stderr += c.toString();
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  if (onStarted) {
    try {
      await onStarted({ pid: child.pid, ...homes, output: () => ({ stdout, stderr }) });
    } catch (error) {
      child.kill('SIGKILL');
      await exited;
      if (!keep) removeTree(homes.tmpDir);
      error.message += `\n${stderr}`;
      throw error;
    }
  }
  let timeout;
  const timer = new Promise((resolve) => {
    timeout = setTimeout(() => resolve(null), seconds * 1000);
  });
  let result = await Promise.race([exited, timer]);
  clearTimeout(timeout);
  if (result === null) {
    child.kill('SIGTERM');
    result = await exited;
  }
  if (!keep) removeTree(homes.tmpDir);
  return { ...result, stdout, stderr, ...homes };
}

// Saves a PNG of the window into the build folder and returns its path.
export async function screenshot(driver, name) {
  // Let the page paint what it has before the picture is taken: two frames.
  await driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0)));',
  );
  const file = path.join(outDir(), `${name}.png`);
  writeFileSync(file, Buffer.from(await driver.takeScreenshot(), 'base64'));
  return file;
}

// Serves `routes` ({path: [type, body]}, "*" for any other path) on 127.0.0.1; returns
// { port, url, close() }.
export async function serve(routes, port = 0, host = '127.0.0.1') {
  const http = await import('node:http');
  const server = http.createServer((req, res) => {
    const pathname = new URL(req.url, 'http://x').pathname;
    const route = routes[pathname] || routes['*'];
    if (!route) {
      res.writeHead(404);
      res.end();
      return;
    }
    const [type, body] = typeof route === 'function' ? route(pathname) : route;
    res.writeHead(200, { 'Content-Type': type });
    res.end(body);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const actual = server.address().port;
  return {
    port: actual,
    url: `http://${host}:${actual}/`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(resolve);
      }),
  };
}

// Serves the ui/ folder (the development server of a development build), and the icon font from
// its npm package under the keys the build embeds it at.
export async function serveUi(port = 1420) {
  const { readFileSync, existsSync } = await import('node:fs');
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.woff2': 'font/woff2' };
  const ui = path.join(repoRoot, 'ui');
  const fontPrefix = '/assets/fontawesome/';
  const fontDir = path.join(repoRoot, 'node_modules/@fortawesome/fontawesome-free');
  return serve(
    {
      '*': (pathname) => {
        const font = pathname.startsWith(fontPrefix);
        const root = font ? fontDir : ui;
        let file = path.join(root, font ? pathname.slice(fontPrefix.length) : pathname === '/' ? 'index.html' : pathname);
        if (!file.startsWith(root) || !existsSync(file)) file = path.join(ui, 'index.html');
        return [types[path.extname(file)] || 'application/octet-stream', readFileSync(file)];
      },
    },
    port,
    '127.0.0.1',
  );
}

// Runs a command with the virtual display and returns { code, stdout, stderr }.
export async function runTool(command, args, env = {}) {
  const child = spawn(command, args, { env: { ...process.env, DISPLAY: displayName, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (c) => {
    stdout += c.toString();
  });
  child.stderr.on('data', (c) => {
    stderr += c.toString();
  });
  const code = await new Promise((resolve) => child.once('exit', resolve));
  return { code, stdout, stderr };
}
