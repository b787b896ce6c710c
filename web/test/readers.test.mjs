// A reader's habits: paging and the wheel through a listing longer than
// the scroll range with no line passed over, selection from where the
// reader is, Back after a search, several files and their failures, the
// console's warning, the count as one types, find all, part of a line
// copied, Ctrl+C, Enter on Open; the polish seen in screenshots; and
// axe-core in five states of the page.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  config, consoleText, drawnRows, latin1, listedAfter, listingLines, manifest, noNetwork, openImages, pageForTests, placeOf,
} from './helpers.mjs';

const { cases } = manifest();
const browser = pageForTests();
const native = (name) => fs.readFileSync(cases[name].listing);

// The rows wholly in sight: the first and the last.
const wholeRows = (page) => page.evaluate(async () => {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  await frame();
  await frame();
  const view = document.getElementById('listing');
  const box = view.getBoundingClientRect();
  const whole = [...view.querySelectorAll('[data-row]')].filter((row) => {
    const r = row.getBoundingClientRect();
    return r.top >= box.top - 0.5 && r.bottom <= box.bottom - (view.offsetHeight - view.clientHeight) + 0.5;
  }).map((row) => Number(row.dataset.row));
  return { first: Math.min(...whole), last: Math.max(...whole) };
});

describe('every line reachable', () => {
  test('600,000 rows, past the scroll range: Page Down and Page Up pass over none, nor does the wheel',
    async () => {
      const { page } = browser;
      await openImages(page, cases['short-lines.bas'].image);
      assert.ok(await page.$eval('#listing', (view) => view.scrollHeight >= 7_999_000), 'the list is scaled');
      await page.focus('#listing');
      // Far down, where a pixel of the range spans several rows.
      await page.$eval('#listing', (view) => { view.scrollTop = view.scrollHeight / 2; });
      let seen = await wholeRows(page);
      for (let i = 0; i < 10; ++i) {
        await page.keyboard.press('PageDown');
        const now = await wholeRows(page);
        assert.equal(now.first, seen.last + 1, `Page Down ${i + 1}: the row after the last one in view`);
        seen = now;
      }
      for (let i = 0; i < 10; ++i) {
        await page.keyboard.press('PageUp');
        const now = await wholeRows(page);
        assert.equal(now.last, seen.first - 1, `Page Up ${i + 1}: the row before the first one in view`);
        seen = now;
      }
      // The wheel: whole rows, in proportion to the turn, each way.
      const rowHeight = await page.$eval('#listing [data-row]', (row) => row.getBoundingClientRect().height);
      const box = await page.$eval('#listing', (view) => view.getBoundingClientRect().toJSON());
      await page.mouse.move(box.x + 100, box.y + 100);
      for (const rows of [3, 3, 7, -5, -8]) {
        const before = await wholeRows(page);
        await page.mouse.wheel(0, rows * rowHeight);
        const after = await wholeRows(page);
        assert.equal(after.first - before.first, rows, `a turn of ${rows} rows`);
      }
      // The arrows move by one row.
      const before = await wholeRows(page);
      await page.keyboard.press('ArrowDown');
      assert.equal((await wholeRows(page)).first, before.first + 1);
    });
});

describe('where the reader is', () => {
  const gotoLine = async (page, number) => {
    await page.fill('#goto', String(number));
    await page.focus('#goto');
    await page.keyboard.press('Enter');
  };

  test('Shift and the arrows select from the line gone to', async () => {
    const { page } = browser;
    await openImages(page, cases['random.bas'].image);
    const numbers = listingLines(native('random.bas')).map((line) => Number(/^\d+/.exec(line)[0]));
    const row = 200;
    await gotoLine(page, numbers[row]);
    const target = (await placeOf(page)).target;
    assert.equal(numbers[target], numbers[row]);
    for (let i = 0; i < 3; ++i) await page.keyboard.press('Shift+ArrowDown');
    const selected = await page.$$eval('#listing .row.selected', (all) => all.map((r) => Number(r.dataset.row)));
    assert.deepEqual(selected, [target, target + 1, target + 2]);
  });

  test('Back returns from a search\'s jump', async () => {
    const { page } = browser;
    const name = 'plausible-16m.bas';
    await openImages(page, cases[name].image, 120_000);
    const lines = listingLines(native(name));
    const far = lines[300_000];
    const before = await placeOf(page);
    await page.fill('#search', far);
    await page.focus('#search');
    await page.keyboard.press('Enter');
    const found = await placeOf(page);
    assert.ok(found.target >= 300_000 || lines.indexOf(far) === found.target);
    await page.click('#back');
    assert.equal((await placeOf(page)).top, before.top);
  });
});

describe('several files', () => {
  test('the status counts every image open and names each that failed; the same file is not added twice',
    async () => {
      const { page } = browser;
      await openImages(page, ['demo.bas', 'illegal.bas', 'empty.bas'].map((name) => cases[name].image));
      assert.equal(await page.textContent('#status'), 'demo.bas: 11 lines listed; nothing found amiss. ' +
        '3 images open; 2 failed: illegal.bas: Illegal header.; empty.bas: Illegal header.');
      await page.selectOption('#shown', { index: 1 });
      assert.equal(await page.textContent('#status'), 'illegal.bas: no listing: Error: Illegal header. ' +
        '3 images open; 2 failed: illegal.bas: Illegal header.; empty.bas: Illegal header.');
      // The demo again, and one new: the demo is shown, not added.
      await openImages(page, [cases['demo.bas'].image, cases['jumps.bas'].image], 60_000, { add: true });
      assert.deepEqual(await page.locator('#shown option').allTextContents(), ['demo.bas: 11 lines',
        'illegal.bas: no listing', 'empty.bas: no listing', 'jumps.bas: 6 lines, damaged']);
      assert.equal(await page.inputValue('#shown'), '0');
    });

  test('the console holds the warning the command gives on standard error', async () => {
    const { page } = browser;
    await openImages(page, cases['damaged.bas'].image);
    const warning = cases['damaged.bas'].warnings[0];
    assert.match(warning, /^pelmora: damaged\.bas is damaged: /);
    assert.equal((await consoleText(page)).trimEnd().split('\n').pop(), warning);
  });

  test('Enter on the focused Open opens the file chooser', async () => {
    const { page } = browser;
    await page.focus('#file');
    // The browser is told to hand the chooser over before the key goes.
    const chosen = page.waitForEvent('filechooser', { timeout: 10_000 });
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    await page.keyboard.press('Enter');
    assert.equal((await chosen).isMultiple(), true);
  });
});

describe('search', () => {
  test('the count shows as one types, counted while the page stays responsive', async () => {
    const { page } = browser;
    const name = 'plausible-16m.bas';
    await openImages(page, cases[name].image, 120_000);
    const text = latin1(native(name)).toLowerCase();
    let count = 0;
    for (let at = text.indexOf('goto'); at >= 0; at = text.indexOf('goto', at + 1)) ++count;
    await page.focus('#search');
    await page.fill('#search', '');
    // A timer of the page notes how late it runs while the count goes on.
    await page.evaluate(() => {
      window.late = 0;
      let last = performance.now();
      window.timer = setInterval(() => {
        const now = performance.now();
        window.late = Math.max(window.late, now - last - 10);
        last = now;
      }, 10);
    });
    await page.keyboard.type('goto');
    await page.waitForFunction((n) => document.getElementById('search-count').textContent === `${n} found`, count);
    const late = await page.evaluate(() => {
      clearInterval(window.timer);
      return window.late;
    });
    assert.ok(late < 200, `the page's thread was held up for ${late.toFixed(0)} ms`);
  });

  test('find all: every matching line, as grep counts them, drawn virtually; one followed, and Back', async () => {
    const { page } = browser;
    const name = 'plausible-16m.bas';
    await openImages(page, cases[name].image, 120_000);
    const grep = spawnSync('grep', ['-c', '-i', '-F', 'print', cases[name].listing], { encoding: 'utf8' });
    const lines = Number(grep.stdout.trim());
    assert.ok(lines > 100_000, `${lines} lines`);
    await page.fill('#search', 'print');
    await page.focus('#search');
    await page.keyboard.press('Alt+Enter');
    await page.waitForSelector('#matches a[data-row]');
    assert.equal(await page.textContent('#matches-summary'), `${lines} lines hold "print":`);
    const listing = listingLines(native(name));
    const drawn = await page.$$eval('#matches a[data-target][data-row]', (all) => all.map((a) => ({
      target: Number(a.dataset.target), row: Number(a.dataset.row), text: a.parentElement.textContent,
    })));
    assert.ok(drawn.length > 0 && drawn.length < 100, `${drawn.length} drawn`);
    const expected = listing.map((line, row) => [line, row]).filter(([line]) => /print/i.test(line));
    assert.equal(expected.length, lines);
    drawn.forEach((link, i) => {
      assert.equal(link.row, expected[i][1]);
      assert.equal(link.text, expected[i][0]);
      assert.equal(String(link.target), /^\d+/.exec(expected[i][0])[0]);
    });
    // The last, scrolled to in the list, followed; then Back.
    await page.$eval('#matches', (box) => { box.scrollTop = box.scrollHeight; });
    await page.waitForSelector(`#matches a[data-row="${expected[lines - 1][1]}"]`);
    const before = await placeOf(page);
    await page.click(`#matches a[data-row="${expected[lines - 1][1]}"]`);
    assert.equal((await placeOf(page)).target, expected[lines - 1][1]);
    await page.click('#back');
    assert.equal((await placeOf(page)).top, before.top);
    // The button does the same.
    await page.fill('#search', 'no such text anywhere');
    await page.click('#find-all');
    await page.waitForFunction(() => /^No line holds/.test(document.getElementById('matches-summary').textContent));
  });
});

describe('copying', () => {
  test('part of a line selected with the mouse, and copied as its bytes', async () => {
    const { page, context } = browser;
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await openImages(page, cases['demo.bas'].image);
    const lines = listingLines(native('demo.bas'));
    // A drag over the code of row 6 selects text, not lines.
    const code = await page.$eval('#listing [data-row="6"] .i-keyword', (k) => k.getBoundingClientRect().toJSON());
    await page.mouse.move(code.x + 2, code.y + code.height / 2);
    await page.mouse.down();
    await page.mouse.move(code.x + 200, code.y + code.height / 2, { steps: 5 });
    await page.mouse.up();
    assert.equal(await page.locator('#listing .row.selected').count(), 0);
    const selected = await page.evaluate(() => window.getSelection().toString());
    assert.ok(selected.length > 5 && lines[6].includes(selected), JSON.stringify(selected));
    await page.keyboard.press('Control+c');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), selected);
    assert.match(await page.textContent('#status'), new RegExp(`^${selected.length} characters of line 70 copied\\.$`));
  });

  test('a part over the boxes drawn for bytes, across two lines, is copied as the listing\'s bytes', async () => {
    const { page } = browser;
    await openImages(page, cases['fields.bas'].image);
    const lines = listingLines(native('fields.bas'));
    const last = lines.length - 1;
    await page.focus('#listing');
    await page.keyboard.press('End');
    await drawnRows(page);
    // From the second character of the first plain text of the row before
    // the last to just past the first box of the last, whose bytes from 7F
    // up are drawn as boxes.
    await page.evaluate((rows) => {
      const [before, last] = rows.map((row) => document.querySelector(`#listing [data-row="${row}"]`));
      const first = [...before.childNodes].find((node) => node.nodeType === Node.TEXT_NODE);
      const range = document.createRange();
      range.setStart(first, 1);
      const box = last.querySelector('.i-byte');
      range.setEnd(box.nextSibling, 1);
      window.getSelection().removeAllRanges();
      window.getSelection().addRange(range);
    }, [last - 1, last]);
    const copied = await page.evaluate(() => {
      const data = new DataTransfer();
      const event = new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true });
      window.getSelection().anchorNode.parentElement.dispatchEvent(event);
      return data.getData('text/plain');
    });
    const text = latin1(native('fields.bas'));
    const lastStart = text.lastIndexOf('\r\n', text.length - 3) + 2;
    const beforeStart = text.lastIndexOf('\r\n', lastStart - 3) + 2;
    const number = /^\d+/.exec(lines[last - 1])[0];
    const box = text.slice(lastStart).search(/[\x7f-\xff]/) + lastStart;
    assert.equal(copied, text.slice(beforeStart + number.length + 1, box + 2));
    assert.match(copied, /\r\n/);
  });

  test('Ctrl+C with nothing selected copies the whole listing, and says so', async () => {
    const { page } = browser;
    await openImages(page, cases['demo.bas'].image);
    await page.focus('#listing');
    await page.evaluate(() => window.getSelection().removeAllRanges());
    await page.keyboard.press('Control+c');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), latin1(native('demo.bas')));
    assert.equal(await page.textContent('#status'), 'demo.out copied: the whole listing.');
  });
});

describe('polish', () => {
  const atSize = async (page, width, height, body) => {
    await page.setViewportSize({ width, height });
    try {
      await body();
    } finally {
      await page.setViewportSize({ width: 1280, height: 900 });
    }
  };

  test('the code keeps one column past the widest line number; links underline their digits alone', async () => {
    const { page } = browser;
    await openImages(page, cases['fields.bas'].image);
    // fields.bas numbers its lines 0, 10, 20, ... 65535.
    const lefts = [];
    for (const number of [10, 100, 1000, 10000]) {
      await page.fill('#goto', String(number));
      await page.focus('#goto');
      await page.keyboard.press('Enter');
      lefts.push(await page.$eval('#listing .row.target', (row) => {
        const range = document.createRange();
        range.setStart(row.childNodes[1], 0);
        range.setEnd(row.childNodes[1], 1);
        return range.getBoundingClientRect().left;
      }));
    }
    assert.ok(lefts.every((left) => Math.abs(left - lefts[0]) < 0.5), `the code starts at ${lefts.join(', ')}`);
    const link = await page.$eval('#listing a.i-integer', (a) => {
      const digits = a.querySelector('.digits');
      a.focus();
      const ring = digits.getBoundingClientRect();
      const outline = parseFloat(getComputedStyle(digits).outlineWidth) + parseFloat(getComputedStyle(digits).outlineOffset);
      const after = document.createRange();
      const next = a.nextSibling;
      after.setStart(next.nodeType === Node.TEXT_NODE ? next : next.firstChild, 0);
      after.setEnd(next.nodeType === Node.TEXT_NODE ? next : next.firstChild, 1);
      return {
        link: getComputedStyle(a).textDecorationLine, digits: getComputedStyle(digits).textDecorationLine,
        underlined: digits.textContent, text: a.textContent,
        clear: ring.right + outline <= after.getBoundingClientRect().left + 0.5,
      };
    });
    assert.deepEqual(link, { link: 'none', digits: 'underline', underlined: link.text.trimEnd(), text: link.text,
      clear: true });
    assert.ok(link.text.endsWith(' '));
    // The listing's focus ring goes round its whole box, over its rows.
    await page.focus('#listing');
    await page.keyboard.press('ArrowDown');  // focus from the keyboard
    const ring = await page.$eval('#listing', (view) => {
      const frame = view.parentElement;
      const style = getComputedStyle(frame, '::after');
      const box = view.getBoundingClientRect();
      const around = frame.getBoundingClientRect();
      const row = view.querySelector('[data-row]');
      return {
        border: ['Top', 'Right', 'Bottom', 'Left'].map((side) => style[`border${side}Style`] + ' ' +
          parseFloat(style[`border${side}Width`])),
        same: ['top', 'right', 'bottom', 'left'].every((side) => Math.abs(box[side] - around[side]) < 1),
        over: Number(style.zIndex) > (Number(getComputedStyle(row).zIndex) || 0),
      };
    });
    assert.deepEqual(ring, { border: ['solid 3', 'solid 3', 'solid 3', 'solid 3'], same: true, over: true });
  });

  for (const [width, height] of [[1280, 800], [375, 667]]) {
    test(`${width}x${height}: Shown, the console's banner and the report fit; the listing comes first`, async () => {
      const { page } = browser;
      await atSize(page, width, height, async () => {
        await openImages(page, [cases['demo.bas'].image, cases['damaged.bas'].image]);
        await page.selectOption('#shown', { index: 1 });
        const fit = await page.evaluate(() => {
          const shown = document.getElementById('shown');
          const probe = document.createElement('span');
          const style = getComputedStyle(shown);
          probe.style.font = style.font;
          probe.style.whiteSpace = 'pre';
          probe.style.position = 'absolute';
          probe.textContent = shown.options[shown.selectedIndex].textContent;
          document.body.append(probe);
          const needed = probe.getBoundingClientRect().width;
          probe.remove();
          const consoleBox = document.getElementById('console');
          const banner = document.createRange();
          banner.setStart(consoleBox.firstChild, 0);
          banner.setEnd(consoleBox.firstChild, consoleBox.firstChild.textContent.indexOf('\n'));
          const report = document.getElementById('report');
          const rows = [...report.querySelectorAll('.report-row')];
          return {
            option: shown.options[shown.selectedIndex].textContent,
            shown: shown.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 16 >= needed,
            banner: banner.getClientRects().length === 1 && banner.getBoundingClientRect().right <=
              consoleBox.getBoundingClientRect().right,
            cut: rows.filter((row) => [...row.querySelectorAll('.why, .where')].some((part) =>
              part.scrollWidth > part.clientWidth + 1 || part.getBoundingClientRect().bottom >
                row.getBoundingClientRect().bottom + 1)).length,
            ellipsis: rows.some((row) => getComputedStyle(row.querySelector('.why')).textOverflow === 'ellipsis'),
            fitted: Math.abs(report.clientHeight - Math.min(report.scrollHeight, report.clientHeight)) < 1 &&
              report.scrollHeight <= report.clientHeight + 1 === rows.length * rows[0].offsetHeight <=
                report.clientHeight + 1,
            rowTop: document.querySelector('#listing [data-row="0"]').getBoundingClientRect().top,
          };
        });
        assert.match(fit.option, /^damaged\.bas: \d+ lines, damaged$/);
        assert.ok(fit.shown, `Shown is wide enough for "${fit.option}"`);
        assert.ok(fit.banner, 'the banner fits its box on one line');
        assert.equal(fit.cut, 0, 'no explanation is cut');
        assert.equal(fit.ellipsis, false);
        assert.ok(fit.fitted, 'the report is as tall as its rows, until it scrolls');
        if (width === 375) assert.ok(fit.rowTop < 150, `the first row at ${fit.rowTop} px`);
      });
    });
  }

  test('a report of one row is no taller than its row', async () => {
    const { page } = browser;
    await openImages(page, cases['misframed.bas'].image);
    await listedAfter(page, () => page.check('#salvage'));
    const heights = await page.$eval('#report', (box) => [box.getBoundingClientRect().height,
      box.querySelector('.report-row').getBoundingClientRect().height]);
    assert.ok(heights[0] <= heights[1] + 3, `${heights[0]} px for a row of ${heights[1]}`);
    await listedAfter(page, () => page.uncheck('#salvage'));
  });
});

describe('axe-core finds no violation', () => {
  const axeSource = fs.readFileSync(path.join(config.sourceDir, 'web/node_modules/axe-core/axe.min.js'), 'utf8');
  const violations = async (page) => {
    if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axeSource);
    return page.evaluate(async () => {
      const result = await window.axe.run(document, { resultTypes: ['violations'] });
      return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    });
  };
  const states = [
    ['empty', async (page) => { if (await page.isEnabled('#clear')) await page.click('#clear'); }],
    ['the example', async (page) => listedAfter(page, async () => {
      if (await page.isEnabled('#clear')) await page.click('#clear');
      await page.click('#example');
    })],
    ['a damaged image with its report', async (page) => openImages(page, cases['every-damage.bas'].image)],
    ['375 wide', async (page) => {
      await page.setViewportSize({ width: 375, height: 667 });
      await openImages(page, cases['jumps.bas'].image);
    }],
    ['dark', async (page) => {
      await page.setViewportSize({ width: 1280, height: 900 });
      await page.emulateMedia({ colorScheme: 'dark' });
      await openImages(page, cases['every-damage.bas'].image);
    }],
  ];
  for (const [state, reach] of states) {
    test(state, async () => {
      const { page } = browser;
      await reach(page);
      assert.deepEqual(await violations(page), []);
    });
  }
  test('back to light', async () => {
    await browser.page.emulateMedia({ colorScheme: null });
  });
});

test('no request was made and no network was tried', (t) => {
  assert.deepEqual(browser.errors, []);
  for (const own of noNetwork(browser)) t.diagnostic(`the browser's own: ${own}`);
});
