// The listing view: every row shows its line, each item highlighted exactly
// over its text; the page works from the keyboard alone, its controls are
// labelled and both colour schemes read well.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, test } from 'node:test';
import {
  allRows, drawnRows, joined, latin1, manifest, noNetwork, openImages, pageForTests, sameBytes, shownLines,
} from './helpers.mjs';

const { cases, fields } = manifest();
const nativeLines = (name) => shownLines(fs.readFileSync(cases[name].listing));
const browser = pageForTests();

const line = (text) => ({ kind: 'i-line', text });
const plain = (text) => ({ kind: null, text });
const keyword = (text) => ({ kind: 'i-keyword', text });

describe('highlighting follows the items the renderer wrote', () => {
  test('every field kind: one span of its kind, over exactly the text between the marks', async () => {
    await openImages(browser.page, cases['fields.bas'].image);
    const rows = await allRows(browser.page);
    const lines = nativeLines('fields.bas');
    assert.equal(rows.length, lines.length);
    assert.equal(rows.length, fields.length);
    rows.forEach((row, i) => {
      assert.equal(row.text, lines[i], `row ${i} shows its listing line`);
      const [, number, between] = /^(\d+) <(.*)>$/s.exec(lines[i]);
      assert.equal(Number(number), fields[i].number);
      const expected = [line(number), plain(' <')];
      const { item } = fields[i];
      if (item === null) {
        expected.push(plain(between));
      } else if (item === 'keyword code') {
        // The code of row i is i; a code without a keyword shows as CMD(xx).
        const code = i.toString(16).toUpperCase().padStart(2, '0');
        const placeholder = between === `CMD(${code}) `;
        expected.push({ kind: placeholder ? 'i-placeholder' : 'i-keyword', text: between });
      } else {
        expected.push({ kind: `i-${item}`, text: between });
      }
      expected.push(plain('>'));
      assert.deepEqual(joined(row.parts), joined(expected), `row ${i}: ${lines[i]}`);
    });
  });

  test('the demo: keywords after a letter, THEN, ELSE and the constants', async () => {
    await openImages(browser.page, cases['demo.bas'].image);
    const rows = await allRows(browser.page);
    assert.deepEqual(rows.map((row) => row.text), nativeLines('demo.bas'));
    assert.deepEqual(joined(rows[3].parts), [
      line('40'), plain(' '), keyword('FOR '), plain('I=1'), keyword('TO '), plain('N '),
      keyword('STEP '), plain('2'),
    ]);
    assert.deepEqual(joined(rows[6].parts), [
      line('70'), plain(' '), keyword('IF '), plain('N>'), { kind: 'i-decimal', text: '100' },
      keyword(' THEN '), { kind: 'i-integer', text: '100 ' }, keyword(' ELSE '), plain('N=N*'),
      { kind: 'i-decimal', text: '3.14159' },
    ]);
  });

  test('large mixed images: rows as listed, every span one of the texts of its kind', async () => {
    // The field image holds every keyword code and control byte, so its
    // spans give every text that a keyword, placeholder or control item has.
    await openImages(browser.page, cases['fields.bas'].image);
    const known = { 'i-keyword': new Set(), 'i-placeholder': new Set(), 'i-control': new Set() };
    const rows = await allRows(browser.page);
    for (const row of rows) {
      for (const part of row.parts) if (part.kind in known) known[part.kind].add(part.text);
    }
    assert.equal(known['i-control'].size, 0x1c);
    const form = {
      'i-line': /^\d{1,5}$/,
      'i-integer': /^\d{1,5} $/,
      'i-decimal': /^(?:\d+(?:\.\d+)?|\d(?:\.\d+)?e[+-]\d{2,3})$/,
    };
    for (const name of ['random.bas', 'constants.bas']) {
      await openImages(browser.page, cases[name].image);
      const lines = nativeLines(name);
      const kinds = new Set();
      // The first screens and the last.
      for (const key of ['Home', 'PageDown', 'PageDown', 'End']) {
        await browser.page.focus('#listing');
        await browser.page.keyboard.press(key);
        const shown = await drawnRows(browser.page);
        assert.ok(shown.length > 0);
        for (const row of shown) {
          assert.equal(row.text, lines[row.index], `${name} row ${row.index}`);
          assert.equal(row.parts[0].kind, 'i-line');
          for (const part of row.parts) {
            if (part.kind === null) continue;
            kinds.add(part.kind);
            if (part.kind in known) {
              assert.ok(known[part.kind].has(part.text), `${name}: ${part.kind} "${part.text}"`);
            } else {
              assert.match(part.text, form[part.kind], `${name}: ${part.kind}`);
            }
          }
        }
      }
      if (name === 'random.bas') {
        assert.deepEqual([...kinds].sort(), ['i-control', 'i-decimal', 'i-integer', 'i-keyword',
          'i-line', 'i-placeholder']);
      }
    }
  });
});

describe('with the keyboard alone', () => {
  test('Tab reaches every control; the listing scrolls; Enter saves and Space copies', async () => {
    const { page, context } = browser;
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await openImages(page, [cases['random.bas'].image, cases['demo.bas'].image]);
    await page.evaluate(() => document.activeElement.blur());
    // Round the page once: from the first control until Tab comes back to it.
    const reached = [];
    for (let i = 0; i < 400; ++i) {
      await page.keyboard.press('Tab');
      const at = await page.evaluate(() => document.activeElement.id || document.activeElement.tagName);
      if (at === reached[0]) break;
      reached.push(at);
    }
    for (const id of ['file', 'example', 'shown', 'clear', 'salvage', 'search', 'search-previous', 'search-next',
      'match-case', 'find-all', 'goto', 'save', 'copy', 'panel-toggle', 'listing', 'console']) {
      assert.ok(reached.includes(id), `Tab reaches #${id} (reached ${reached.join(', ')})`);
    }
    assert.ok(reached.includes('A'), 'Tab reaches the links of the listing');
    assert.ok(reached.includes('BUTTON'), 'Tab reaches the rows of the report');

    // Choose the demo's listing with the arrow key, save it with Enter.
    await page.focus('#shown');
    await page.keyboard.press('ArrowDown');
    await page.waitForSelector('a[download="demo.out"]');
    await page.focus('a[download="demo.out"]');
    const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
    sameBytes(fs.readFileSync(await download.path()), fs.readFileSync(cases['demo.bas'].listing),
      'demo.out saved with Enter');

    await page.focus('#copy');
    await page.keyboard.press('Space');
    await page.waitForFunction(() => /copied/.test(document.getElementById('status').textContent));
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(copied, latin1(fs.readFileSync(cases['demo.bas'].listing)));

    // Back to the large listing: the view scrolls by keys and draws what is in sight.
    await page.focus('#shown');
    await page.keyboard.press('ArrowUp');
    const lines = nativeLines('random.bas');
    // The first row wholly or partly in sight, and how many are drawn.
    const firstRow = async () => {
      const drawn = await drawnRows(page);
      const top = await page.$eval('#listing', (view) => view.getBoundingClientRect().top);
      const bottoms = await page.$$eval('#listing [data-row]',
        (rows) => rows.map((row) => row.getBoundingClientRect().bottom));
      const first = drawn[bottoms.findIndex((bottom) => bottom > top + 1)];
      return { ...first, drawn: drawn.length };
    };
    await page.focus('#listing');
    const top = await firstRow();
    assert.equal(top.index, 0);
    await page.keyboard.press('PageDown');
    const next = await firstRow();
    assert.ok(next.index > 10, `Page Down moves on a screen (to row ${next.index})`);
    assert.equal(next.text, lines[next.index]);
    await page.keyboard.press('End');
    const end = await firstRow();
    assert.ok(end.index > lines.length - 60, `End shows the last rows (from row ${end.index})`);
    const last = await page.$eval(`#listing [data-row="${lines.length - 1}"]`, (row) => row.textContent);
    assert.equal(last, lines[lines.length - 1]);
    assert.ok(end.drawn < 120, `only the rows in sight are drawn (${end.drawn})`);
  });

  test('every control has a label', async () => {
    const unlabelled = await browser.page.evaluate(() => {
      const missing = [];
      for (const element of document.querySelectorAll('input, select, button, a, progress, [tabindex]')) {
        const name = element.labels && element.labels.length > 0
          ? element.labels[0].textContent
          : element.getAttribute('aria-label') ||
            (element.getAttribute('aria-labelledby') &&
              document.getElementById(element.getAttribute('aria-labelledby')).textContent) ||
            element.textContent;
        if (!name || !name.trim()) missing.push(element.id || element.outerHTML.slice(0, 60));
      }
      return missing;
    });
    assert.deepEqual(unlabelled, []);
    assert.equal(await browser.page.locator('input[type=file]').count(), 1);
  });
});

describe('colour schemes', () => {
  // The WCAG contrast ratio of two computed colours.
  const contrast = (page) => page.evaluate(() => {
    const rgb = (color) => color.match(/[\d.]+/g).slice(0, 3).map(Number);
    const luminance = (color) => {
      const [r, g, b] = rgb(color).map((c) => {
        const s = c / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ratio = (a, b) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    const view = getComputedStyle(document.getElementById('listing')).backgroundColor;
    const out = { background: view, text: ratio(getComputedStyle(document.body).color, view) };
    for (const kind of ['i-line', 'i-keyword', 'i-integer', 'i-decimal', 'i-placeholder', 'i-control']) {
      const span = document.querySelector(`#listing .${kind}, .legend .${kind}`);
      const style = getComputedStyle(span);
      const behind = style.backgroundColor === 'rgba(0, 0, 0, 0)' ? view : style.backgroundColor;
      out[kind] = { color: style.color, ratio: ratio(style.color, behind) };
    }
    return out;
  });

  test('light and dark: every kind reads at 4.5:1 or better, each in its own colour', async () => {
    await openImages(browser.page, cases['random.bas'].image);
    const seen = {};
    for (const scheme of ['light', 'dark']) {
      await browser.page.emulateMedia({ colorScheme: scheme });
      const measured = await contrast(browser.page);
      seen[scheme] = measured;
      assert.ok(measured.text >= 4.5, `${scheme}: text ${measured.text}`);
      const colors = new Set();
      for (const [kind, { color, ratio }] of Object.entries(measured)) {
        if (!kind.startsWith('i-')) continue;
        assert.ok(ratio >= 4.5, `${scheme}: ${kind} at ${ratio.toFixed(2)}:1`);
        colors.add(color);
      }
      assert.equal(colors.size, 6, `${scheme}: six colours for six kinds`);
    }
    assert.notEqual(seen.light.background, seen.dark.background);
    await browser.page.emulateMedia({ colorScheme: null });
  });
});

describe('colour schemes, the marks drawn over rows', () => {
  // The contrast of each element a selector finds first, against what is behind it.
  const ratios = (page, marks) => page.evaluate((selectors) => {
    const rgb = (color) => color.match(/[\d.]+/g).slice(0, 3).map(Number);
    const luminance = (color) => {
      const [r, g, b] = rgb(color).map((c) => {
        const s = c / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    // The colour behind an element: its own, or the nearest one behind it.
    const behind = (element) => {
      for (let e = element; e; e = e.parentElement) {
        const color = getComputedStyle(e).backgroundColor;
        if (color !== 'rgba(0, 0, 0, 0)') return color;
      }
      return 'rgb(255, 255, 255)';
    };
    const ratio = (element) => {
      const [hi, lo] = [luminance(getComputedStyle(element).color), luminance(behind(element))]
        .sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    const out = {};
    for (const [what, selector] of selectors) {
      const element = document.querySelector(selector);
      out[what] = element ? ratio(element) : null;
    }
    return out;
  }, marks);

  const inBothSchemes = async (page, marks) => {
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      for (const [what, ratio] of Object.entries(await ratios(page, marks))) {
        assert.ok(ratio !== null, `${scheme}: a ${what} is drawn`);
        assert.ok(ratio >= 4.5, `${scheme}: ${what} at ${ratio.toFixed(2)}:1`);
      }
    }
    await page.emulateMedia({ colorScheme: null });
  };

  test('a match, a selected and a damaged row, a missing line\'s link: 4.5:1 or better', async () => {
    const { page } = browser;
    await openImages(page, cases['every-damage.bas'].image);
    // Select the first row, and mark a match in a damaged row.
    await page.click('#listing [data-row="0"] .i-line');
    await page.fill('#search', 'LATE');
    await page.focus('#search');
    await page.keyboard.press('Enter');
    await inBothSchemes(page, [
      ['match', '#listing mark.current'], ['selected row', '#listing .row.selected .i-line'],
      ['damaged row', '#listing .row.damaged .i-keyword'], ['row gone to', '#listing .row.target .i-keyword'],
    ]);
    // jumps.bas names a line it does not have.
    await openImages(page, cases['jumps.bas'].image);
    await inBothSchemes(page, [['missing link', '#listing a.missing']]);
  });

  test('the row gone to is marked over a damaged row\'s tint, in light and dark', async () => {
    const { page } = browser;
    await openImages(page, cases['every-damage.bas'].image);
    // Go to a damaged row (line 30) with Line; line 40 is damaged too.
    await page.fill('#goto', '30');
    await page.focus('#goto');
    await page.keyboard.press('Enter');
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      const [target, other, plain] = await page.evaluate(() => ['.row.damaged.target', '.row.damaged:not(.target)',
        '.row:not(.damaged):not(.target)'].map((selector) => {
        const style = getComputedStyle(document.querySelector(`#listing ${selector}`));
        return { background: style.backgroundColor, shadow: style.boxShadow };
      }));
      assert.notEqual(target.background, other.background, `${scheme}: the row gone to is not tinted as damaged`);
      assert.notEqual(target.background, plain.background, `${scheme}: nor as a plain row`);
      assert.match(target.shadow, /inset/, `${scheme}: and has its bar in the gutter`);
    }
    await page.emulateMedia({ colorScheme: null });
  });
});

test('no request was made and no network was tried', (t) => {
  assert.deepEqual(browser.errors, []);
  for (const own of noNetwork(browser)) t.diagnostic(`the browser's own: ${own}`);
});
