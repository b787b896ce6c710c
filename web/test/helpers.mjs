// What the page's tests share: where things are, the native tools, and a
// headless Chromium that opens pelmora.html from disk on a machine without
// a network, with every request the page makes recorded.
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const sourceDir = path.resolve(here, '../..');

export const config = {
  sourceDir,
  page: process.env.PELMORA_PAGE || path.join(sourceDir, 'build/web/pelmora.html'),
  nativeDir: process.env.PELMORA_NATIVE_DIR || path.join(sourceDir, 'build/default'),
  chromium: process.env.PELMORA_CHROMIUM || '',
  work: process.env.PELMORA_TEST_WORK || path.join(sourceDir, 'build/web/web/test/work'),
};

// The native command and the fixture tools of the default build.
export function native() {
  const tools = {};
  const missing = [];
  for (const name of ['pelmora', 'mkimage', 'make_image']) {
    tools[name] = path.join(config.nativeDir, name);
    if (!fs.existsSync(tools[name])) missing.push(tools[name]);
  }
  if (missing.length > 0) {
    throw new Error(
      `The page's tests compare it with the native command, and these are missing:\n  ` +
      `${missing.join('\n  ')}\nBuild them first, from ${sourceDir}:\n` +
      `  cmake --preset default && cmake --build --preset default --target pelmora mkimage make_image\n` +
      `or point the web preset's PELMORA_NATIVE_DIR at a native build that has them.`);
  }
  return tools;
}

export function manifest() {
  const file = path.join(config.work, 'manifest.json');
  if (!fs.existsSync(file)) {
    throw new Error(`${file} is missing: the test page_fixtures (web/test/fixtures.mjs) makes it`);
  }
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

export function findChromium() {
  if (config.chromium) return config.chromium;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error('No chromium on PATH: install it (apt-get install chromium) or set PELMORA_CHROMIUM');
}

async function playwright() {
  try {
    return await import('playwright-core');
  } catch {
    throw new Error(`playwright-core is not installed: run "npm ci" in ${path.join(sourceDir, 'web')}`);
  }
}

// A proxy that takes connections and never answers: the browser is told to
// send every request to it, so any attempt to reach a network shows here.
async function connectionTrap() {
  const attempts = [];
  const server = net.createServer((socket) => {
    const attempt = { request: '' };
    attempts.push(attempt);
    socket.on('data', (data) => {
      attempt.request ||= data.toString('latin1').split('\r\n')[0];
    });
    socket.on('error', () => {});
    socket.setTimeout(2000, () => socket.destroy());
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    attempts,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export const pageUrl = () => pathToFileURL(config.page).href;

// Starts Chromium with a fresh profile and opens the page. `requests` holds
// every URL the browser fetched for it other than the page itself and the
// blob: URLs the page made; `trap.attempts` every connection to the network.
// executable: the browser to start in place of the one found.
export async function openPage({ executable = null } = {}) {
  const { chromium } = await playwright();
  const trap = await connectionTrap();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmora-page-'));
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--proxy-server=http://127.0.0.1:${trap.port}`, '--proxy-bypass-list=<-loopback>',
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: executable || findChromium(),
    headless: true,
    args,
    acceptDownloads: true,
    viewport: { width: 1280, height: 900 },
  });
  const page = context.pages()[0] || (await context.newPage());
  const url = pageUrl();
  const requests = [];
  context.on('request', (request) => {
    const requested = request.url();
    if (requested !== url && !requested.startsWith('blob:')) requests.push(requested);
  });
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(url);
  return {
    context,
    page,
    requests,
    trap,
    errors,
    async close() {
      await context.close();
      await trap.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// One page for all the tests of a file: opened before them, closed after.
export function pageForTests() {
  const shared = {};
  before(async () => {
    Object.assign(shared, await openPage());
  });
  after(async () => {
    await shared.close?.();
  });
  return shared;
}

// Waits until the page has listed everything it was given since `before`.
async function sessionAfter(page, before, timeout) {
  await page.waitForFunction((b) => (document.body.dataset.session || '0') !== b, before, {
    timeout,
  });
}

const sessionOf = (page) => page.evaluate(() => document.body.dataset.session || '0');

// Does what lists images (a click, a switch turned) and waits for them.
export async function listedAfter(page, action, timeout = 60_000) {
  const before = await sessionOf(page);
  await action();
  await sessionAfter(page, before, timeout);
}

// Closes every image the page has open, unless there are none.
export async function clearImages(page) {
  if (await page.isEnabled('#clear')) await page.click('#clear');
}

// Opens image files through the file input, alone (those open before are
// cleared) unless `add`, and waits for their listings.
export async function openImages(page, files, timeout = 60_000, { add = false } = {}) {
  if (!add) await clearImages(page);
  const before = await sessionOf(page);
  await page.setInputFiles('input[type=file]', files);
  await sessionAfter(page, before, timeout);
}

// Drops image files on the page and waits for their listings.
export async function dropImages(page, files, timeout = 60_000) {
  await clearImages(page);
  const before = await sessionOf(page);
  const payload = files.map((file) => ({
    name: path.basename(file),
    bytes: fs.readFileSync(file).toString('base64'),
  }));
  const dataTransfer = await page.evaluateHandle((items) => {
    const transfer = new DataTransfer();
    for (const { name, bytes } of items) {
      const binary = atob(bytes);
      const data = Uint8Array.from(binary, (c) => c.charCodeAt(0));
      transfer.items.add(new File([data], name));
    }
    return transfer;
  }, payload);
  await page.dispatchEvent('#listing', 'drop', { dataTransfer });
  await sessionAfter(page, before, timeout);
}

export const consoleText = (page) => page.textContent('#console');

// Saves the listing through the page's download link; null if it has none.
export async function savedListing(page, name) {
  const link = page.locator(`a[download="${name}"]`);
  if ((await link.count()) === 0) return null;
  const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
  return fs.readFileSync(await download.path());
}

// Each byte as the character of the same number, as the page shows it.
export const latin1 = (bytes) => Buffer.from(bytes).toString('latin1');

// The listing's lines without their CR LF.
export function listingLines(bytes) {
  const text = latin1(bytes);
  if (text === '') return [];
  if (!text.endsWith('\r\n')) throw new Error('a listing ends with CR LF');
  return text.slice(0, -2).split('\r\n');
}

// Text as the page draws it: each byte from 7F up as its code in hexadecimal.
export const shownText = (text) =>
  text.replace(/[\x7f-\xff]/g, (c) => c.charCodeAt(0).toString(16).toUpperCase());

// The listing's lines as the page draws them.
export const shownLines = (bytes) => listingLines(bytes).map(shownText);



// The rows the listing view has drawn, once a scroll (which keys animate)
// has come to rest: for each, its index, its text and its parts (an item's
// class, or null for plain text).
export function drawnRows(page) {
  return page.evaluate(async () => {
    // A part's item class (i-keyword, ...), or null for plain text and
    // the boxes drawn for bytes.
    const kindOf = (node) => {
      if (node.nodeType === Node.TEXT_NODE) return null;
      const kind = [...node.classList].find((name) => name.startsWith('i-'));
      return kind === 'i-byte' || kind === undefined ? null : kind;
    };
    const view = document.getElementById('listing');
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
    for (let still = 0, top = -1; still < 3; top = view.scrollTop) {
      await frame();
      still = view.scrollTop === top ? still + 1 : 0;
    }
    return [...document.querySelectorAll('#listing [data-row]')].map((row) => ({
      index: Number(row.dataset.row),
      text: row.textContent,
      parts: [...row.childNodes].map((node) => ({ kind: kindOf(node), text: node.textContent })),
    }));
  });
}

// Every row of the listing view, scrolled through from the top.
export async function allRows(page) {
  return page.evaluate(async () => {
    // A part's item class (i-keyword, ...), or null for plain text and
    // the boxes drawn for bytes.
    const kindOf = (node) => {
      if (node.nodeType === Node.TEXT_NODE) return null;
      const kind = [...node.classList].find((name) => name.startsWith('i-'));
      return kind === 'i-byte' || kind === undefined ? null : kind;
    };
    const view = document.getElementById('listing');
    const rows = new Map();
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
    const collect = () => {
      for (const row of view.querySelectorAll('[data-row]')) {
        const parts = [...row.childNodes].map((node) => ({ kind: kindOf(node), text: node.textContent }));
        rows.set(Number(row.dataset.row), { text: row.textContent, parts });
      }
    };
    view.scrollTop = 0;
    await frame();
    await frame();
    collect();
    while (view.scrollTop + view.clientHeight < view.scrollHeight) {
      view.scrollTop += view.clientHeight;
      await frame();
      await frame();
      collect();
    }
    return [...rows.entries()].sort((a, b) => a[0] - b[0]).map((entry) => entry[1]);
  });
}

// Merges neighbouring plain parts, as a row's text nodes may be split.
export function joined(parts) {
  const out = [];
  for (const part of parts) {
    const last = out[out.length - 1];
    if (last && last.kind === null && part.kind === null) last.text += part.text;
    else out.push({ ...part });
  }
  return out.filter((part) => part.kind !== null || part.text !== '');
}

// Where each whole record of an image starts, as the format frames them:
// the 18-byte header, the preamble up to its first 0D, then a length byte
// in each record's head.
export function recordStarts(image) {
  const bytes = fs.readFileSync(image);
  const starts = [];
  let at = bytes.indexOf(0x0d, 18) + 1;
  if (at === 0) return starts;
  while (at + 3 <= bytes.length && at + 3 + bytes[at + 2] <= bytes.length) {
    starts.push(at);
    at += 3 + bytes[at + 2];
  }
  return starts;
}

export function rowOfOffset(starts, offset) {
  let row = -1;
  for (let i = 0; i < starts.length && starts[i] <= offset; ++i) row = i;
  return row;
}

// The row the page has marked as gone to, and the first row wholly in sight.
export const placeOf = (page) => page.evaluate(() => {
  const view = document.getElementById('listing');
  const top = view.getBoundingClientRect().top;
  const rows = [...view.querySelectorAll('[data-row]')];
  const first = rows.find((row) => row.getBoundingClientRect().top >= top - 1);
  const target = view.querySelector('.row.target');
  return {
    target: target ? Number(target.dataset.row) : -1,
    targetInSight: target ? target.getBoundingClientRect().top >= top &&
      target.getBoundingClientRect().bottom <= view.getBoundingClientRect().bottom : false,
    top: first ? Number(first.dataset.row) : -1,
  };
});

// Equal bytes, or a message that says where they first differ.
export function sameBytes(got, want, what) {
  if (Buffer.compare(got, want) === 0) return;
  let at = 0;
  while (at < got.length && at < want.length && got[at] === want[at]) ++at;
  const around = (bytes) => JSON.stringify(latin1(bytes.subarray(Math.max(0, at - 20), at + 20)));
  throw new Error(`${what}: ${got.length} bytes where the command wrote ${want.length}; ` +
    `they first differ at byte ${at}: ${around(got)} where the command has ${around(want)}`);
}

// Chromium itself, whatever the flags, calls a few services of its own as
// it starts (sign-in, component updates, the clock). They reach the trap
// too, from the browser and not the page: everything the page and its
// worker request is in `requests`, which must hold nothing.
const BROWSER_SERVICES =
  /^(?:CONNECT |[A-Z]+ https?:\/\/)(?:[a-z0-9-]+\.)*(?:google\.com|googleapis\.com|gstatic\.com|gvt1\.com)[:/ ]/;

// Nothing but the page itself and its own blob: URLs was requested, and
// nothing but the browser's own services tried to reach a network. Returns
// those, for the test to show.
export function noNetwork(browser) {
  const others = browser.trap.attempts.filter(
    (attempt) => attempt.request !== '' && !BROWSER_SERVICES.test(attempt.request));
  if (browser.requests.length > 0 || others.length > 0) {
    throw new Error(`requests made: ${JSON.stringify(browser.requests)}; ` +
      `connections tried: ${JSON.stringify(others)}`);
  }
  return browser.trap.attempts.map((attempt) => attempt.request || '(a connection that sent nothing)');
}
