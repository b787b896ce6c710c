// Large images: a 16 MiB image lists without holding up the page, with a
// progress bar, to the command's bytes; a listing of very many rows scrolls
// through them all while drawing only those in sight.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import {
  consoleText, drawnRows, manifest, noNetwork, openImages, pageForTests, savedListing,
  sameBytes, shownLines,
} from './helpers.mjs';

const { cases } = manifest();
const browser = pageForTests();

test('a 16 MiB image: the page keeps running, shows progress, and saves the command\'s bytes', async (t) => {
  const { page } = browser;
  const entry = cases['plausible-16m.bas'];
  assert.ok(fs.statSync(entry.image).size >= 16 * 1024 * 1024);
  // While it lists, a 10 ms timer of the page notes how late it runs and
  // what the progress bar shows. A listing on the page's own thread would
  // let no timer run until it ended, and the bar would never be seen part
  // of the way.
  await page.evaluate(() => {
    const watch = { late: 0, ticks: 0, progress: [] };
    window.watch = watch;
    const bar = document.getElementById('progress');
    const box = document.getElementById('progress-box');
    let last = performance.now();
    watch.timer = setInterval(() => {
      const now = performance.now();
      watch.late = Math.max(watch.late, now - last - 10);
      last = now;
      ++watch.ticks;
      const shown = bar.value / bar.max;
      if (!box.hidden && watch.progress[watch.progress.length - 1] !== shown) watch.progress.push(shown);
    }, 10);
  });
  const started = Date.now();
  await openImages(page, entry.image, 120_000);
  const took = Date.now() - started;
  const watch = await page.evaluate(() => {
    clearInterval(window.watch.timer);
    return window.watch;
  });
  t.diagnostic(`listed in ${took} ms; the page's timer ran at most ${watch.late.toFixed(0)} ms late ` +
    `over ${watch.ticks} ticks; progress seen: ${watch.progress.map((p) => p.toFixed(2)).join(' ')}`);
  const partWay = watch.progress.filter((p) => p > 0 && p < 1);
  assert.ok(partWay.length >= 2, 'the page ran and showed the bar part of the way, more than once');
  assert.ok(watch.late < 500, `the page's own thread was held up for ${watch.late.toFixed(0)} ms`);

  assert.equal(await consoleText(page), entry.console);
  sameBytes(await savedListing(page, 'plausible-16m.out'), fs.readFileSync(entry.listing),
    'plausible-16m.out');

  const lines = shownLines(fs.readFileSync(entry.listing));
  await page.focus('#listing');
  for (const key of ['End', 'Home']) {
    await page.keyboard.press(key);
    const rows = await drawnRows(page);
    assert.ok(rows.length > 0 && rows.length < 120, `${rows.length} rows drawn of ${lines.length}`);
    for (const row of rows) assert.equal(row.text, lines[row.index], `row ${row.index}`);
    assert.ok(rows.some((row) => row.index === (key === 'End' ? lines.length - 1 : 0)));
  }
});

test('600,000 rows, more than a scroll range holds: every part of it can be reached', async () => {
  const { page } = browser;
  const entry = cases['short-lines.bas'];
  await openImages(page, entry.image);
  const lines = shownLines(fs.readFileSync(entry.listing));
  assert.equal(lines.length, 600_000);
  const rowsAt = async (fraction) => {
    await page.$eval('#listing', (view, f) => {
      view.scrollTop = f * (view.scrollHeight - view.clientHeight);
    }, fraction);
    return drawnRows(page);
  };
  let previous = -1;
  for (const fraction of [0, 0.25, 0.5, 0.75, 1]) {
    const rows = await rowsAt(fraction);
    assert.ok(rows.length > 0 && rows.length < 120);
    for (const row of rows) assert.equal(row.text, lines[row.index], `row ${row.index}`);
    const first = rows[0].index;
    assert.ok(first > previous, `scrolling down shows later rows (${first} after ${previous})`);
    const expected = fraction * lines.length;
    assert.ok(Math.abs(first - expected) < 200, `at ${fraction} of the range, rows from ${first}`);
    previous = first;
  }
  // The very last row is in sight at the end.
  const last = await page.$eval('#listing', (view) => {
    const row = view.querySelector(`[data-row="${599_999}"]`);
    return row && row.getBoundingClientRect().bottom <= view.getBoundingClientRect().bottom + 1;
  });
  assert.ok(last, 'the last row is drawn and in sight at the bottom');
  sameBytes(await savedListing(page, 'short-lines.out'), fs.readFileSync(entry.listing),
    'short-lines.out');
});

test('no request was made and no network was tried', (t) => {
  assert.deepEqual(browser.errors, []);
  for (const own of noNetwork(browser)) t.diagnostic(`the browser's own: ${own}`);
});
