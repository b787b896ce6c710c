// Who jumps here, and where a jump goes: the incoming counts, their lists
// and the links' titles against pelmora --xref --json on the table of
// images the command and the library are tested on (tests/data/xref);
// following a reference and coming back; the three cases of a link; and
// jumps and Line among repeated line numbers.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, test } from 'node:test';
import {
  listingLines, manifest, noNetwork, openImages, pageForTests, placeOf, recordStarts, rowOfOffset,
} from './helpers.mjs';

const { cases, xref } = manifest();
const browser = pageForTests();
const numbersOf = (name) => listingLines(fs.readFileSync(cases[name].listing)).map((l) => Number(/^\d+/.exec(l)[0]));
const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// Every row's count of incoming lines, as drawn, and each link of the rows:
// its number, the row it goes to, whether it is marked missing, its title.
const rowsAndLinks = (page) => page.evaluate(() => {
  const rows = [...document.querySelectorAll('#listing [data-row]')];
  return {
    counts: rows.map((row) => {
      const count = row.querySelector('.incoming');
      return count ? { row: Number(row.dataset.row), count: Number(count.dataset.count), title: count.title } : null;
    }).filter(Boolean),
    links: rows.flatMap((row) => [...row.querySelectorAll('a[data-target]')].map((a) => ({
      row: Number(row.dataset.row), target: Number(a.dataset.target),
      goes: a.dataset.goes === undefined ? null : Number(a.dataset.goes), missing: a.classList.contains('missing'),
      title: a.title,
    }))),
    integers: rows.reduce((n, row) => n + row.querySelectorAll('.i-integer').length, 0),
  };
});

// The list of who jumps to a row, once its count is clicked.
async function incomingList(page, row) {
  await page.click(`#listing [data-row="${row}"] .incoming`);
  return page.$$eval('#incoming a[data-target][data-row]', (links) => links.map((a) => ({
    target: Number(a.dataset.target), row: Number(a.dataset.row), text: a.parentElement.textContent,
  })));
}

describe('who jumps here: the table of pelmora --xref', () => {
  for (const name of Object.keys(xref)) {
    test(name, async () => {
      const { page } = browser;
      await openImages(page, cases[name].image);
      const expected = xref[name];
      assert.equal(expected.image, name);
      const numbers = numbersOf(name);
      const lines = listingLines(fs.readFileSync(cases[name].listing));
      const starts = recordStarts(cases[name].image);
      const { counts, links, integers } = await rowsAndLinks(page);
      // One link per reference, none for an integer that is no reference.
      const references = expected.references.flatMap((t) => t.from.map((f) => ({ ...f, target: t.target })));
      assert.deepEqual(links.map((l) => [l.row, l.target]).sort(),
        references.map((f) => [rowOfOffset(starts, f.offset), f.target]).sort(), 'a link for each reference');
      if (name === 'jumps.bas') assert.ok(integers > links.length, 'the integer that overruns is no link');
      for (const t of expected.references) {
        const to = links.filter((l) => l.target === t.target);
        // A target that no listed line has: marked, in the report's words.
        assert.ok(to.every((l) => l.missing === !t.exists), `the links to ${t.target}`);
        if (!t.exists) {
          for (const l of to) assert.equal(l.title, `no line ${t.target} in this image`);
          continue;
        }
        // The rows with the target's number hold, among them, every line
        // that refers to it, each once, in listing order.
        const rows = numbers.flatMap((n, row) => (n === t.target ? [row] : []));
        const from = [...new Set(t.from.map((f) => rowOfOffset(starts, f.offset)))].sort((a, b) => a - b);
        const listed = [];
        for (const row of rows) {
          const count = counts.find((c) => c.row === row);
          if (!count) continue;
          assert.equal(count.title, `${plural(count.count, 'line jumps', 'lines jump')} here`);
          const list = await incomingList(page, row);
          assert.equal(list.length, count.count);
          assert.deepEqual(list.map((l) => l.row), [...list.map((l) => l.row)].sort((a, b) => a - b));
          for (const l of list) {
            assert.equal(l.target, numbers[l.row]);
            assert.equal(l.text, lines[l.row], 'each with its line');
          }
          listed.push(...list.map((l) => l.row));
          // Each link's title says where it goes and how many lines jump there.
          for (const l of links.filter((k) => k.goes === row)) {
            assert.equal(l.title, `goes to line ${t.target}; ${plural(count.count, 'line jumps', 'lines jump')} there`);
          }
        }
        assert.deepEqual([...listed].sort((a, b) => a - b), from, `who jumps to ${t.target}`);
      }
      // No count stands on a row that no reference names.
      const named = new Set(expected.references.filter((t) => t.exists).map((t) => t.target));
      for (const c of counts) assert.ok(named.has(numbers[c.row]), `row ${c.row}`);
      if (expected.references.length === 0) assert.deepEqual(counts, []);
    });
  }

  test('following a reference and coming back; Enter on the row gone to lists its own', async () => {
    const { page } = browser;
    await openImages(page, cases['jumps.bas'].image);
    // Line 10 (row 0) is named by lines 20 and 30 (rows 1 and 2).
    const list = await incomingList(page, 0);
    assert.deepEqual(list.map((l) => [l.target, l.row]), [[20, 1], [30, 2]]);
    assert.ok(await page.isVisible('#incoming'));
    await page.click('#incoming a[data-row="2"]');
    assert.equal((await placeOf(page)).target, 2);
    // Enter on the row gone to lists who jumps to it: line 30 from line 10.
    await page.focus('#listing');
    await page.keyboard.press('Enter');
    assert.deepEqual(await page.$$eval('#incoming a', (all) => all.map((a) => Number(a.dataset.row))), [0]);
    await page.click('#incoming a[data-row="0"]');
    assert.equal((await placeOf(page)).target, 0);
    await page.click('#back');
    assert.equal((await placeOf(page)).target, 2, 'Back returns to line 30');
    await page.keyboard.press('Alt+ArrowLeft');
    assert.equal((await placeOf(page)).top, 0, 'and again, to where the reader was before');
    assert.equal(await page.isDisabled('#back'), true);
  });
});

describe('where a link goes', () => {
  test('a link to a listed line jumps, one to no listed line is marked and says so, one that overruns is none',
    async () => {
      const { page } = browser;
      // skips.bas: GOTO 50 names a record listed as its number alone.
      await openImages(page, cases['skips.bas'].image);
      const numbers = numbersOf('skips.bas');
      await page.click('#listing a[data-target="50"]');
      assert.equal((await placeOf(page)).target, numbers.indexOf(50));
      assert.equal(await page.locator('#listing a.missing').count(), 0);
      // jumps.bas: GOTO 999 names no line; line 60's integer overruns.
      await openImages(page, cases['jumps.bas'].image);
      const missing = page.locator('#listing a[data-target="999"]');
      assert.equal(await missing.getAttribute('class'), 'i-integer missing');
      assert.equal(await missing.getAttribute('title'), 'no line 999 in this image');
      await missing.click();
      assert.equal((await placeOf(page)).target, -1, 'it goes nowhere');
      assert.match(await page.textContent('#goto-note'), /^no line 999 in this image/);
      // Its words show on focus too, not only on hover.
      await missing.focus();
      assert.equal(await missing.evaluate((a) => getComputedStyle(a, '::after').content),
        JSON.stringify('no line 999 in this image'));
      const overrun = await page.$eval(`#listing [data-row="${numbersOf('jumps.bas').indexOf(60)}"]`,
        (row) => [row.querySelectorAll('a').length, row.querySelector('.i-integer').textContent]);
      assert.deepEqual(overrun, [0, '13 ']);
      // every-damage.bas: line 30's 3404 overruns its record: no link either.
      await openImages(page, cases['every-damage.bas'].image);
      assert.equal(await page.locator('#listing a[data-target="3404"]').count(), 0);
      assert.equal(await page.locator('#listing .i-integer', { hasText: '3404' }).count(), 1);
    });

  test('repeated numbers: a jump stays in its own program, else goes to the nearest; Line goes round them',
    async () => {
      const { page } = browser;
      await openImages(page, cases['repeats.bas'].image);
      const numbers = numbersOf('repeats.bas');
      assert.deepEqual(numbers, [10, 20, 30, 10, 20, 5, 6, 7, 1, 30]);
      const { links, counts } = await rowsAndLinks(page);
      // Row 0's GOTO 30 stays in its program; rows 3 and 5 have no 30 in
      // theirs and go to the nearer, row 2; row 6 is nearer row 9.
      assert.deepEqual(links.map((l) => [l.row, l.goes]), [[0, 2], [3, 2], [5, 2], [6, 9]]);
      assert.deepEqual(counts.map((c) => [c.row, c.count]), [[2, 3], [9, 1]]);
      for (const [row, goes] of [[6, 9], [3, 2]]) {
        await page.click(`#listing [data-row="${row}"] a`);
        assert.equal((await placeOf(page)).target, goes);
      }
      const gotoLine = async (number) => {
        await page.fill('#goto', String(number));
        await page.focus('#goto');
        await page.keyboard.press('Enter');
        return [(await placeOf(page)).target, await page.textContent('#goto-note')];
      };
      assert.deepEqual(await gotoLine(10), [0, 'line 10 (1 of 2)']);
      assert.deepEqual(await gotoLine(10), [3, 'line 10 (2 of 2)']);
      assert.deepEqual(await gotoLine(10), [0, 'line 10 (1 of 2)'], 'after the last, the first');
      assert.deepEqual(await gotoLine(7), [7, '']);
    });
});

test('no request was made and no network was tried', (t) => {
  assert.deepEqual(browser.errors, []);
  for (const own of noNetwork(browser)) t.diagnostic(`the browser's own: ${own}`);
});
