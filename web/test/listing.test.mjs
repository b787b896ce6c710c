// The page lists every image as the command does: the same console lines,
// and a saved listing with the same bytes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  config, consoleText, dropImages, listingLines, manifest, noNetwork, openImages, pageForTests, savedListing,
  sameBytes,
} from './helpers.mjs';

const { cases } = manifest();
const browser = pageForTests();

const listingName = (entry) => path.basename(entry.listing);
const lineCount = (name) => listingLines(fs.readFileSync(cases[name].listing)).length;

test('the page names no network address and forbids every load', () => {
  const page = fs.readFileSync(config.page, 'latin1');
  assert.doesNotMatch(page, /\b(?:https?|wss?|ftp):/i);
  const policy = /<meta http-equiv="Content-Security-Policy" content="([^"]*)">/.exec(page);
  assert.ok(policy, 'the page carries a content security policy');
  assert.match(policy[1], /^default-src 'none';/);
  assert.doesNotMatch(policy[1], /connect-src|\*|https?:/);
});

describe('images with records: the saved listing is the command\'s, byte for byte', () => {
  const names = ['demo.bas', 'damaged.bas', 'every_rule.bas', 'fields.bas', 'constants.bas',
    'random.bas', 'a.b.c'];
  for (const name of names) {
    test(name, async () => {
      const entry = cases[name];
      assert.equal(entry.status, 0, `the command listed ${name}`);
      await openImages(browser.page, entry.image);
      assert.equal(await consoleText(browser.page), entry.console);
      const saved = await savedListing(browser.page, listingName(entry));
      assert.ok(saved, `a link saves ${listingName(entry)}`);
      sameBytes(saved, fs.readFileSync(entry.listing), listingName(entry));
    });
  }
});

describe('images the command cannot list or lists empty: the same console lines', () => {
  // Where the header fails the command writes no listing, and the page offers
  // none; where the image ends in its preamble both have an empty one.
  const table = [
    { name: 'illegal.bas', listed: false },
    { name: 'late-mark.bas', listed: false },
    { name: 'empty.bas', listed: false },
    { name: 'preamble.bas', listed: true },
    { name: 'sixteen.bas', listed: true },
  ];
  for (const { name, listed } of table) {
    test(name, async () => {
      const entry = cases[name];
      assert.equal(entry.listing !== null, listed, `the command's listing of ${name}`);
      await openImages(browser.page, entry.image);
      assert.equal(await consoleText(browser.page), entry.console);
      if (listed) {
        const saved = await savedListing(browser.page, listingName(entry));
        assert.ok(saved, `a link saves ${listingName(entry)}`);
        sameBytes(saved, fs.readFileSync(entry.listing), listingName(entry));
      } else {
        assert.equal(await browser.page.locator('a[download]').count(), 0, 'no listing to save');
      }
    });
  }

  test('a file the browser cannot read reads as on the command line', async () => {
    const entry = cases['gone.bas'];
    // The command was given a file of that name that fails at the first
    // read; the page's reading of it is made to fail.
    await browser.page.evaluate(() => {
      const read = Blob.prototype.arrayBuffer;
      Blob.prototype.arrayBuffer = function () {
        if (this.name === 'gone.bas') return Promise.reject(new DOMException('gone', 'NotReadableError'));
        return read.call(this);
      };
    });
    await openImages(browser.page, entry.image);
    // All but the system's cause, which the command gives on standard
    // error ("pelmora: gone.bas: Input/output error") and a browser does not.
    const cause = `pelmora: gone.bas: `;
    assert.ok(entry.warnings.length === 1 && entry.warnings[0].startsWith(cause), entry.warnings.join('\n'));
    assert.equal(await consoleText(browser.page), entry.console.replace(`${entry.warnings[0]}\n`, ''));
    assert.equal(await browser.page.locator('a[download]').count(), 0);
  });
});

test('the same file chosen again is listed again', async () => {
  const entry = cases['demo.bas'];
  for (let i = 0; i < 2; ++i) {
    await openImages(browser.page, entry.image);
    assert.equal(await consoleText(browser.page), entry.console);
  }
});

describe('several images at once', () => {
  // Each image is one under Shown, listed or not, with its own run's console.
  const shows = async (name, option) => {
    await browser.page.selectOption('#shown', { label: option });
    assert.equal(await consoleText(browser.page), cases[name].console, `${name}'s console`);
  };

  test('from the file input: each run in turn, each image to choose, the failed one too', async () => {
    const names = ['demo.bas', 'illegal.bas', 'preamble.bas'];
    await openImages(browser.page, names.map((name) => cases[name].image));
    const options = await browser.page.locator('#shown option').allTextContents();
    assert.deepEqual(options, ['demo.bas: 11 lines', 'illegal.bas: no listing',
      'preamble.bas: 0 lines, ends in its preamble']);
    assert.equal(await consoleText(browser.page), cases['demo.bas'].console, 'the first is shown');
    sameBytes(await savedListing(browser.page, 'demo.out'), fs.readFileSync(cases['demo.bas'].listing),
      'demo.out');
    await shows('illegal.bas', 'illegal.bas: no listing');
    // The command's own words say why, where the status is read.
    assert.match(await browser.page.textContent('#status'), /illegal\.bas: no listing: Error: Illegal header\./);
    assert.equal(await browser.page.locator('a[download]').count(), 0);
    assert.ok(await browser.page.isVisible('#console'), 'a failed image opens its console');
    await shows('preamble.bas', 'preamble.bas: 0 lines, ends in its preamble');
    assert.match(await browser.page.textContent('#status'), /ends inside its preamble/);
    sameBytes(await savedListing(browser.page, 'preamble.out'), Buffer.alloc(0), 'preamble.out');
  });

  test('dropped on the page', async () => {
    const names = ['a.b.c', 'damaged.bas'];
    await dropImages(browser.page, names.map((name) => cases[name].image));
    assert.equal(await consoleText(browser.page), cases['a.b.c'].console);
    sameBytes(await savedListing(browser.page, 'a.out'), fs.readFileSync(cases['a.b.c'].listing), 'a.out');
    await browser.page.selectOption('#shown', { index: 1 });
    assert.equal(await consoleText(browser.page), cases['damaged.bas'].console);
    sameBytes(await savedListing(browser.page, 'damaged.out'),
      fs.readFileSync(cases['damaged.bas'].listing), 'damaged.out');
  });

  test('opening more adds them to those open; Clear closes them all', async () => {
    const { page } = browser;
    await openImages(page, cases['demo.bas'].image);
    await openImages(page, [cases['damaged.bas'].image, cases['every_rule.bas'].image], 60_000, { add: true });
    assert.deepEqual(await page.locator('#shown option').allTextContents(),
      ['demo.bas: 11 lines', `damaged.bas: ${lineCount('damaged.bas')} lines, damaged`,
        `every_rule.bas: ${lineCount('every_rule.bas')} lines`]);
    assert.equal(await page.inputValue('#shown'), '1', 'the first of those added is shown');
    assert.equal(await consoleText(page), cases['damaged.bas'].console);
    await page.click('#clear');
    assert.equal(await page.locator('#shown option').count(), 0);
    assert.equal(await page.locator('a[download]').count(), 0);
    assert.equal(await page.locator('#listing [data-row]').count(), 0);
  });
});

test('the page and its worker are refused any load they might try', async () => {
  const probe = `http://127.0.0.1:${browser.trap.port}/probe`;
  const tryFetch = (url) => fetch(url).then(() => 'fetched', () => 'refused');
  assert.equal(await browser.page.evaluate(tryFetch, `${probe}-page`), 'refused');
  const [worker] = browser.page.workers();
  assert.ok(worker, 'the page has its worker');
  assert.equal(await worker.evaluate(tryFetch, `${probe}-worker`), 'refused');
  assert.equal(browser.trap.attempts.filter((a) => a.request.includes('/probe')).length, 0);
});

test('no request was made and no network was tried', (t) => {
  assert.deepEqual(browser.errors, []);
  for (const own of noNetwork(browser)) t.diagnostic(`the browser's own: ${own}`);
});
