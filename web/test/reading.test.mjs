// Reading a listing: search, go to a line, follow a jump and come back,
// see the damage and the report, select and copy lines, and a layout that
// puts the listing first, each on a few images against the command's own
// listing and its --check.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, test } from 'node:test';
import {
  consoleText, drawnRows, latin1, listedAfter, listingLines, manifest, noNetwork, openImages, pageForTests,
  placeOf, recordStarts, rowOfOffset, savedListing, sameBytes,
} from './helpers.mjs';

const { cases, salvaged } = manifest();
const browser = pageForTests();
const native = (name) => fs.readFileSync(cases[name].listing);

const DAMAGE = new Set(['cut-short', 'no-terminator', 'line-order', 'overrun', 'bad-digit', 'ended-in-preamble']);

// Every row of the report, scrolled through: its words as drawn.
const reportRows = (page) => page.evaluate(async () => {
  const box = document.getElementById('report');
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const rows = new Map();
  box.scrollTop = 0;
  for (;;) {
    await frame();
    await frame();
    for (const row of box.querySelectorAll('[data-anomaly]')) {
      rows.set(Number(row.dataset.anomaly), {
        where: row.querySelector('.where').textContent,
        kind: row.querySelector('.kind').textContent,
        why: row.querySelector('.why').textContent,
        button: row.tagName === 'BUTTON',
      });
    }
    if (box.scrollTop + box.clientHeight >= box.scrollHeight) break;
    box.scrollTop += box.clientHeight;
  }
  return [...rows.entries()].sort((a, b) => a[0] - b[0]).map((entry) => entry[1]);
});

async function searchFor(page, text, { matchCase = false, backward = false } = {}) {
  if (await page.isChecked('#match-case') !== matchCase) await page.click('#match-case');
  await page.fill('#search', text);
  await page.focus('#search');
  await page.keyboard.press(backward ? 'Shift+Enter' : 'Enter');
}

// The count beside the field, once the count has finished.
const finalCount = (page) => page.waitForFunction(() => {
  const text = document.getElementById('search-count').textContent;
  return /^(\d+ of \d+|no match)$/.test(text) && text;
}).then((handle) => handle.jsonValue());

// The match marked: its row, and its text (in a mark in each item it spans).
const markedText = (page) => page.evaluate(() => {
  const marks = [...document.querySelectorAll('#listing mark.current')];
  if (marks.length === 0) return null;
  const rows = new Set(marks.map((mark) => Number(mark.closest('[data-row]').dataset.row)));
  return { row: rows.size === 1 ? [...rows][0] : [...rows], text: marks.map((mark) => mark.textContent).join('') };
});

// Offsets of every match of `needle` in `hay`, A-Z and a-z alike unless `matchCase`.
function matches(hay, needle, matchCase) {
  const fold = (s) => (matchCase ? s : s.replace(/[A-Z]/g, (c) => c.toLowerCase()));
  const h = fold(hay);
  const n = fold(needle);
  const found = [];
  for (let at = h.indexOf(n); at >= 0; at = h.indexOf(n, at + 1)) found.push(at);
  return found;
}

const rowAtOffset = (lines, offset) => {
  let at = 0;
  for (let row = 0; row < lines.length; ++row) {
    at += lines[row].length + 2;
    if (offset < at) return row;
  }
  return -1;
};

describe('search', () => {
  test('the demo: next, previous, "n of m", case', async () => {
    const { page } = browser;
    await openImages(page, cases['demo.bas'].image);
    const text = latin1(native('demo.bas'));
    const lines = listingLines(native('demo.bas'));
    const prints = matches(text, 'print', false);
    assert.ok(prints.length >= 3);
    await searchFor(page, 'print');
    assert.equal(await finalCount(page), `1 of ${prints.length}`);
    assert.deepEqual(await markedText(page), { row: rowAtOffset(lines, prints[0]), text: 'PRINT' });
    await page.keyboard.press('Enter');
    assert.deepEqual(await markedText(page), { row: rowAtOffset(lines, prints[1]), text: 'PRINT' });
    assert.equal(await finalCount(page), `2 of ${prints.length}`);
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.press('Shift+Enter');
    assert.deepEqual(await markedText(page), { row: rowAtOffset(lines, prints[prints.length - 1]), text: 'PRINT' },
      'before the first comes the last');
    await page.click('#search-next');
    assert.equal(await finalCount(page), `1 of ${prints.length}`);
    // Case matters only when asked; then the lower-case text is nowhere.
    await searchFor(page, 'print', { matchCase: true });
    assert.equal(await finalCount(page), 'no match');
    assert.equal(await markedText(page), null);
    await searchFor(page, 'PRINT', { matchCase: true });
    assert.equal(await finalCount(page), `1 of ${matches(text, 'PRINT', true).length}`);
    await page.click('#match-case');
    // The browser's own find still sees the rows drawn.
    assert.deepEqual(await page.evaluate(() => [window.find('HELLO, WORLD'), window.find('NOWHERE IN IT')]),
      [true, false]);
  });

  test('16 MiB: text far outside the rows drawn is found, its row in sight, within 0.2 s', async () => {
    const { page } = browser;
    const name = 'plausible-16m.bas';
    await openImages(page, cases[name].image, 120_000);
    const lines = listingLines(native(name));
    const text = latin1(native(name));
    // A whole line far down whose text is found nowhere before it.
    let row = 400_000;
    let offset = 0;
    for (let r = 0; r < row; ++r) offset += lines[r].length + 2;
    for (; matches(text, lines[row], false)[0] !== offset; ++row) offset += lines[row].length + 2;
    const query = lines[row].toLowerCase();
    const all = matches(text, query, false);
    await page.fill('#search', query);
    // A generous bound, well above what the page takes here: the first match
    // is found by a scan from the top, the count follows in pieces.
    const took = await page.evaluate(() => {
      const field = document.getElementById('search');
      const started = performance.now();
      field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      if (!document.querySelector('#listing mark.current')) return null;
      return performance.now() - started;
    });
    assert.ok(took !== null && took < 200, `the first match showed after ${took} ms`);
    const marked = await markedText(page);
    assert.equal(marked.row, row);
    assert.equal(marked.text, lines[row]);
    assert.equal((await placeOf(page)).targetInSight, true);
    assert.equal(await finalCount(page), `1 of ${all.length}`);
    const drawn = await drawnRows(page);
    assert.ok(drawn.length < 120, `${drawn.length} rows drawn`);
  });
});

describe('go to a line', () => {
  const gotoLine = async (page, number) => {
    await page.fill('#goto', String(number));
    await page.focus('#goto');
    await page.keyboard.press('Enter');
  };

  test('one that is there, one that is not, none above', async () => {
    const { page } = browser;
    await openImages(page, cases['demo.bas'].image);
    const lines = listingLines(native('demo.bas'));
    const numbers = lines.map((line) => Number(/^\d+/.exec(line)[0]));
    await gotoLine(page, 50);
    assert.equal((await placeOf(page)).target, numbers.indexOf(50));
    assert.equal(await page.textContent('#goto-note'), '');
    await gotoLine(page, 55);
    const next = numbers.findIndex((n) => n > 55);
    assert.equal((await placeOf(page)).target, next);
    assert.match(await page.textContent('#goto-note'), new RegExp(`no line 55.*line ${numbers[next]}`));
    await gotoLine(page, 65535);
    assert.match(await page.textContent('#goto-note'), /no line 65535, nor any above it/);
  });

  test('16 MiB: the first row of a number that wraps round, far down', async () => {
    const { page } = browser;
    const name = 'plausible-16m.bas';
    await openImages(page, cases[name].image, 120_000);
    const numbers = listingLines(native(name)).map((line) => Number(/^\d+/.exec(line)[0]));
    const wanted = numbers[300_000];
    await gotoLine(page, wanted);
    const place = await placeOf(page);
    assert.equal(place.target, numbers.indexOf(wanted));
    assert.equal(place.targetInSight, true);
  });
});

describe('follow a jump and come back', () => {
  test('16 MiB: a link to a line far down, Back, and the same from the keyboard with Alt+Left', async () => {
    const { page } = browser;
    const name = 'plausible-16m.bas';
    await openImages(page, cases[name].image, 120_000);
    const numbers = listingLines(native(name)).map((line) => Number(/^\d+/.exec(line)[0]));
    // The first link in sight whose line lies beyond the rows drawn.
    const link = await page.evaluate(() => [...document.querySelectorAll('#listing a[data-target]')]
      .map((a) => ({ target: Number(a.dataset.target), row: Number(a.closest('[data-row]').dataset.row) }))
      .find((a) => a.target > 5000));
    assert.ok(link, 'a link in the first rows');
    const expected = numbers.indexOf(link.target);
    assert.ok(expected > 100);
    const before = await placeOf(page);
    await page.click(`#listing [data-row="${link.row}"] a[data-target="${link.target}"]`);
    let place = await placeOf(page);
    assert.equal(place.target, expected);
    assert.equal(place.targetInSight, true);
    await page.click('#back');
    place = await placeOf(page);
    assert.equal(place.top, before.top, 'Back returns to the rows the reader had');

    // The keyboard: Tab to the link, Enter follows it, Alt+Left comes back.
    await page.focus('#listing');
    await page.keyboard.press('Tab');
    const focused = await page.evaluate(() => {
      const a = document.activeElement;
      return a.matches('#listing a[data-target]') ? Number(a.dataset.target) : null;
    });
    assert.notEqual(focused, null, 'Tab from the listing reaches its first link');
    await page.keyboard.press('Enter');
    assert.equal((await placeOf(page)).target, numbers.indexOf(focused));
    await page.keyboard.press('Alt+ArrowLeft');
    assert.equal((await placeOf(page)).top, before.top);
    assert.equal(page.url().endsWith('pelmora.html'), true, 'Alt+Left did not leave the page');
  });

  test('a link to a line that is not there is marked, with the report\'s words', async () => {
    const { page } = browser;
    // Random records name many lines that are not there.
    const name = 'random.bas';
    await openImages(page, cases[name].image);
    const { anomalies, explanations } = cases[name].check;
    const missing = anomalies.map((a, i) => ({ ...a, why: explanations[i] }))
      .filter((a) => a.kind === 'missing-target');
    assert.ok(missing.length > 0);
    const links = await page.$$eval('#listing a[data-target]', (all) => all.map((a) => ({
      target: Number(a.dataset.target), missing: a.classList.contains('missing'), title: a.title,
    })));
    for (const link of links) {
      const report = missing.find((a) => a.value === link.target);
      assert.equal(link.missing, report !== undefined, `the link to ${link.target}`);
      if (report) assert.equal(link.title, report.why);
    }
    assert.ok(links.some((link) => link.missing));
    // Its words show on focus too, not only on hover.
    await page.focus('#listing a.missing');
    const shown = await page.$eval('#listing a.missing', (a) => getComputedStyle(a, '::after').content);
    assert.equal(shown, JSON.stringify(missing[0].why));
  });
});

describe('see the damage', () => {
  for (const name of ['every-damage.bas', 'damaged.bas', 'plausible-16m.bas', 'preamble.bas']) {
    test(`${name}: damaged rows marked, the report as --check gives it`, async () => {
      const { page } = browser;
      await openImages(page, cases[name].image, 120_000);
      const { anomalies, explanations } = cases[name].check;
      assert.ok(await page.isVisible('#panel'), 'the panel opens on a damaged image');
      assert.equal(await consoleText(page), cases[name].console);
      const rows = await reportRows(page);
      assert.equal(rows.length, anomalies.length);
      rows.forEach((row, i) => {
        const a = anomalies[i];
        const line = a.line === null ? '' : `, line ${a.line}`;
        assert.equal(row.where, `byte ${a.offset}${line}: `, `report row ${i}`);
        assert.equal(row.kind, a.kind);
        assert.equal(row.why, explanations[i]);
      });
      // The rows of damaged records, and no others, are marked.
      const starts = recordStarts(cases[name].image);
      const damaged = new Set();
      for (const a of anomalies) {
        if (DAMAGE.has(a.kind) && a.kind !== 'cut-short' && a.kind !== 'ended-in-preamble') {
          damaged.add(rowOfOffset(starts, a.offset));
        }
      }
      const drawn = await page.$$eval('#listing [data-row]', (all) => all.map((row) => ({
        row: Number(row.dataset.row), damaged: row.classList.contains('damaged'),
      })));
      for (const { row, damaged: marked } of drawn) assert.equal(marked, damaged.has(row), `row ${row}`);
      // Choosing a row of the report goes to its line.
      const choice = anomalies.findIndex((a) => a.kind !== 'cut-short' && a.kind !== 'ended-in-preamble' &&
        rowOfOffset(starts, a.offset) > 40);
      if (choice >= 0) {
        await page.$eval('#report', (box, [i, height]) => { box.scrollTop = i * height; },
          [choice, await page.$eval('#report .report-row', (r) => r.getBoundingClientRect().height)]);
        await page.click(`#report [data-anomaly="${choice}"]`);
        const place = await placeOf(page);
        assert.equal(place.target, rowOfOffset(starts, anomalies[choice].offset));
        assert.equal(place.targetInSight, true);
        const row = await page.$eval('#listing .row.target', (r) => r.classList.contains('damaged'));
        assert.equal(row, DAMAGE.has(anomalies[choice].kind));
      }
    });
  }

  test('an image that ends in its preamble is said to, and the run is over', async () => {
    const { page } = browser;
    await openImages(page, cases['preamble.bas'].image);
    assert.match(await page.textContent('#status'), /ends inside its preamble/);
    assert.equal(await page.getAttribute('body', 'aria-busy'), null);
    assert.equal(await page.isVisible('#progress-box'), false);
    assert.match(await page.locator('#shown option').first().textContent(), /ends in its preamble/);
  });
});

describe('salvage', () => {
  // The rows and the marks of skipped bytes in the order drawn, from the top.
  const drawnOrder = (page) => page.evaluate(() => [...document.querySelectorAll('#listing .rows > *')]
    .map((e) => (e.classList.contains('skipped') ? `skipped ${e.dataset.anomaly}` : Number(e.dataset.row))));

  test('the switch lists every image open again as --salvage does: its console, listing, report and marks',
    async () => {
      const { page } = browser;
      const names = ['misframed.bas', 'skips.bas'];
      await openImages(page, names.map((name) => cases[name].image));
      assert.equal(await page.isChecked('#salvage'), false);
      assert.equal(await page.locator('#listing .skipped').count(), 0);
      await listedAfter(page, () => page.check('#salvage'));
      for (const [index, name] of names.entries()) {
        await page.selectOption('#shown', { index });
        const entry = salvaged[name];
        assert.equal(await consoleText(page), entry.console, `${name}: the console of pelmora --salvage`);
        sameBytes(await savedListing(page, name.replace('.bas', '.out')), fs.readFileSync(entry.listing), name);
        // The report, the skipped ranges among its rows.
        const { anomalies, explanations } = entry.check;
        const rows = await reportRows(page);
        assert.deepEqual(rows.map((row) => [row.where, row.kind, row.why]), anomalies.map((a, i) =>
          [`byte ${a.offset}${a.line === null ? '' : `, line ${a.line}`}: `, a.kind, explanations[i]]));
        const skips = anomalies.map((a, i) => ({ ...a, index: i })).filter((a) => a.kind === 'skipped');
        assert.ok(skips.length > 0);
        // Each range a mark between the two rows it separates: after the
        // last row listed before it (its line), before the first after it.
        const numbers = listingLines(fs.readFileSync(entry.listing)).map((line) => Number(/^\d+/.exec(line)[0]));
        const expected = [];
        const marks = skips.map((a) => ({ after: a.line === null ? -1 : numbers.indexOf(a.line), index: a.index }));
        for (const mark of marks.filter((m) => m.after < 0)) expected.push(`skipped ${mark.index}`);
        numbers.forEach((_, row) => {
          expected.push(row);
          for (const mark of marks.filter((m) => m.after === row)) expected.push(`skipped ${mark.index}`);
        });
        assert.deepEqual(await drawnOrder(page), expected, name);
        const marked = await page.$$eval('#listing .skipped', (all) => all.map((e) => e.textContent));
        assert.deepEqual(marked, skips.map((a) => `skipped at byte ${a.offset}: ${explanations[a.index]}`));
        // The status line in the command's words.
        const warning = /^pelmora: (.* is damaged: .*); pelmora --check --salvage \S+ lists them$/.exec(entry.warnings[0]);
        assert.ok(warning, entry.warnings[0]);
        assert.ok((await page.textContent('#status')).includes(`${warning[1]};`), await page.textContent('#status'));
        // Choosing the range in the report goes to the row after it, its mark in sight.
        await page.click(`#report [data-anomaly="${skips[0].index}"]`);
        assert.equal((await placeOf(page)).target, Math.min(numbers.length - 1, marks[0].after + 1));
        assert.ok(await page.$eval('#listing .skipped', (mark) => {
          const box = mark.closest('#listing').getBoundingClientRect();
          const r = mark.getBoundingClientRect();
          return r.top >= box.top && r.bottom <= box.bottom;
        }));
      }
      // Turned off, the listings are the command's without salvage again.
      await listedAfter(page, () => page.uncheck('#salvage'));
      assert.equal(await page.inputValue('#shown'), '1', 'the image shown stays shown');
      assert.equal(await consoleText(page), cases['skips.bas'].console);
      sameBytes(await savedListing(page, 'skips.out'), native('skips.bas'), 'skips.out');
      assert.equal(await page.locator('#listing .skipped').count(), 0);
    });

  test('an image salvage finds nothing to skip in is listed as without it', async () => {
    const { page } = browser;
    await page.click('#clear');
    await page.check('#salvage');
    await openImages(page, cases['demo.bas'].image);
    assert.equal(await consoleText(page), salvaged['demo.bas'].console);
    sameBytes(await savedListing(page, 'demo.out'), native('demo.bas'), 'demo.out');
    await listedAfter(page, () => page.uncheck('#salvage'));
  });
});

describe('selecting and copying lines', () => {
  test('click, five pages down, Shift+click: the lines between, exactly', async () => {
    const { page, context } = browser;
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    const name = 'random.bas';
    await openImages(page, cases[name].image);
    const lines = listingLines(native(name));
    // Whole lines are selected from their numbers (the code is text to select).
    await page.click('#listing [data-row="0"] .i-line');
    for (let i = 0; i < 5; ++i) await page.keyboard.press('PageDown');
    const drawn = await drawnRows(page);
    assert.ok(drawn[0].index > 60, 'row 0 has been recycled');
    const last = drawn[Math.floor(drawn.length / 2)].index;
    await page.click(`#listing [data-row="${last}"]`, { modifiers: ['Shift'] });
    const selected = await page.$$eval('#listing [data-row]', (all) => all.map((row) =>
      [Number(row.dataset.row), row.classList.contains('selected')]));
    for (const [row, on] of selected) assert.equal(on, row <= last, `row ${row}`);
    await page.click('#copy');
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(copied, lines.slice(0, last + 1).map((line) => `${line}\r\n`).join(''));
    assert.match(await page.textContent('#status'), new RegExp(`${last + 1} lines copied`));
    assert.equal(await page.evaluate(() => window.getSelection().toString()), '');
  });

  test('a drag up past the listing selects lines, never the page around it', async () => {
    const { page } = browser;
    await openImages(page, cases['random.bas'].image);
    const box = await page.$eval('#listing', (view) => {
      const b = view.getBoundingClientRect();
      return { x: b.left + 80, y: b.top + 100 };
    });
    await page.mouse.move(box.x, box.y);
    await page.mouse.down();
    await page.mouse.move(box.x, 2, { steps: 5 });
    await page.mouse.move(box.x + 200, 1, { steps: 5 });
    await page.mouse.up();
    assert.equal(await page.evaluate(() => window.getSelection().toString()), '');
    assert.ok(await page.$eval('#listing [data-row="0"]', (row) => row.classList.contains('selected')));
    // Ctrl+C copies the lines as they are, whatever boxes are drawn for some bytes.
    const copied = await page.evaluate(() => {
      const data = new DataTransfer();
      const event = new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true });
      document.getElementById('listing').dispatchEvent(event);
      return data.getData('text/plain');
    });
    const lines = listingLines(native('random.bas'));
    const count = copied.split('\r\n').length - 1;
    assert.ok(count > 1);
    assert.equal(copied, lines.slice(0, count).map((line) => `${line}\r\n`).join(''));
  });

  test('from the keyboard: Shift and the arrows, past the rows in sight', async () => {
    const { page } = browser;
    const name = 'random.bas';
    await openImages(page, cases[name].image);
    const lines = listingLines(native(name));
    await page.focus('#listing');
    const steps = 80;  // more rows than a screen holds
    for (let i = 0; i < steps; ++i) await page.keyboard.press('Shift+ArrowDown');
    await page.keyboard.press('Shift+ArrowUp');
    const last = await page.$eval('#listing', (view) => {
      const rows = [...view.querySelectorAll('.row.selected')].map((row) => Number(row.dataset.row));
      return Math.max(...rows);
    });
    assert.equal(last, steps - 2, 'the first row and then one for each arrow down, one back');
    assert.ok(await page.$eval(`#listing [data-row="${last}"]`, (row) => {
      const box = row.closest('#listing').getBoundingClientRect();
      const r = row.getBoundingClientRect();
      return r.top >= box.top && r.bottom <= box.bottom;
    }), 'the selection\'s end is in sight');
    await page.click('#copy');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()),
      lines.slice(0, last + 1).map((line) => `${line}\r\n`).join(''));
  });

  test('with nothing selected, Copy takes the whole listing', async () => {
    const { page } = browser;
    await openImages(page, cases['fields.bas'].image);
    await page.click('#copy');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), latin1(native('fields.bas')));
  });
});

describe('the listing first', () => {
  for (const [width, height] of [[1280, 800], [375, 667]]) {
    test(`${width}x${height}: the first rows in the first screen, only the listing scrolls`, async () => {
      const { page } = browser;
      await page.setViewportSize({ width, height });
      try {
        for (const name of ['random.bas', 'demo.bas']) {
          await openImages(page, cases[name].image);
          const layout = await page.evaluate(() => {
            const view = document.getElementById('listing');
            const row = view.querySelector('[data-row="0"]').getBoundingClientRect();
            const controls = ['file', 'example', 'shown', 'search', 'goto', 'copy', 'panel-toggle']
              .map((id) => document.getElementById(id))
              .map((c) => (c.id === 'file' ? c.nextElementSibling : c).getBoundingClientRect())
              .every((b) => b.width > 0 && b.top >= 0 && b.bottom <= innerHeight && b.right <= innerWidth + 1);
            return {
              rowTop: row.top, rowBottom: row.bottom, pageScrolls: document.documentElement.scrollHeight > innerHeight,
              listingScrolls: view.scrollHeight > view.clientHeight, controls,
              saveInSight: document.getElementById('save').getBoundingClientRect().bottom <= innerHeight,
            };
          });
          assert.ok(layout.rowTop >= 0 && layout.rowBottom <= height, `${name}: row 0 at ${layout.rowTop}`);
          assert.equal(layout.pageScrolls, false, `${name}: the page itself does not scroll`);
          assert.equal(layout.controls, true, `${name}: every control of the bar in sight`);
          assert.equal(layout.saveInSight, true);
          if (name === 'random.bas') assert.equal(layout.listingScrolls, true);
        }
      } finally {
        await page.setViewportSize({ width: 1280, height: 900 });
      }
    });
  }
});

describe('the example and the legend', () => {
  test('the built-in example is the project\'s demo, listed as the command lists it', async () => {
    const { page } = browser;
    if (await page.isEnabled('#clear')) await page.click('#clear');
    const before = await page.evaluate(() => document.body.dataset.session || '0');
    await page.click('#example');
    await page.waitForFunction((b) => document.body.dataset.session !== b, before);
    assert.equal(await consoleText(page), cases['demo.bas'].console);
    sameBytes(await savedListing(page, 'demo.out'), native('demo.bas'), 'demo.out');
    assert.match(await page.textContent('#status'), /^demo\.bas: 11 lines listed/);
  });

  test('the legend\'s placeholder is one the command writes for a code without a keyword', async () => {
    const legend = await browser.page.textContent('.legend .i-placeholder');
    const code = /^CMD\(([0-9A-F]{2})\)$/.exec(legend);
    assert.ok(code, legend);
    // The field image has a line for every keyword code, the code's value times ten.
    const lines = listingLines(native('fields.bas'));
    const line = lines.find((l) => l.startsWith(`${parseInt(code[1], 16) * 10} <`));
    assert.equal(line, `${parseInt(code[1], 16) * 10} <CMD(${code[1]}) >`);
  });
});

test('no request was made and no network was tried', (t) => {
  assert.deepEqual(browser.errors, []);
  for (const own of noNetwork(browser)) t.diagnostic(`the browser's own: ${own}`);
});
