// The page's time to list an image in headless Chromium, and the native
// command's on the same image, as medians of a few runs, on one line:
//
//   web/bench-page PELMORA IMAGE
//
// The page's time runs from its file input's change to the listing shown:
// reading the file, listing it in the worker, and the first rows drawn; a
// second line gives the first listing's time (which the medians leave
// out), and a third where the time went, stage by stage (medians, in ms). The
// command's time is the wall-clock time of `PELMORA NAME` listing a copy of
// the image to a file, with no browser running. The two take turns in
// rounds, so that a machine whose speed drifts slows both alike: in each,
// runs of the command, then a fresh browser whose first listing warms it
// (told apart, on a line of its own) before its runs. Environment:
// BENCH_ROUNDS (default 3), BENCH_RUNS (runs of each in a round, default 3),
// PELMORA_PAGE (default build/web/pelmora.html), PELMORA_CHROMIUM.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { config, openImages, openPage } from './test/helpers.mjs';

const [pelmora, image] = process.argv.slice(2);
if (!pelmora || !image) {
  console.error('usage: web/bench-page PELMORA IMAGE');
  process.exit(2);
}
for (const [what, file] of [['the native pelmora', pelmora], ['the image', image]]) {
  if (!fs.existsSync(file)) {
    console.error(`bench-page: ${what} is missing: ${file}`);
    process.exit(2);
  }
}
if (!fs.existsSync(config.page)) {
  console.error(`bench-page: ${config.page} is missing; make it with: cmake --preset web && cmake --build --preset web`);
  process.exit(2);
}
const rounds = Number(process.env.BENCH_ROUNDS || 3);
const runs = Number(process.env.BENCH_RUNS || 3);
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// The command, in a directory of its own, on a copy under the image's name.
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmora-bench-page-'));
const name = path.basename(image);
fs.copyFileSync(image, path.join(dir, name));
const nativeTimes = [];
const pageTimes = [];
const stages = {};
const firsts = [];

// Runs of the command; the very first warms the cache and is left out.
function runNative() {
  for (let i = nativeTimes.length === 0 ? -1 : 0; i < runs; ++i) {
    const start = process.hrtime.bigint();
    const run = spawnSync(path.resolve(pelmora), [name], { cwd: dir, stdio: 'ignore' });
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    if (run.status !== 0) {
      console.error(`bench-page: ${pelmora} ${name} exited with ${run.status}`);
      process.exit(1);
    }
    if (i >= 0) nativeTimes.push(seconds);
  }
}

// A browser's runs of the page, after its first.
async function runPage() {
  const browser = await openPage();
  try {
    // As a reader would, who takes a moment to choose a file.
    await browser.page.waitForTimeout(2000);
    for (let i = 0; i <= runs; ++i) {
      await openImages(browser.page, path.join(dir, name), 300_000);
      const { seconds, times } = await browser.page.evaluate(() => {
        const id = document.body.dataset.session;
        const session = performance.getEntriesByName(`pelmora-session-${id}`)[0];
        return { seconds: session.duration / 1000, times: session.detail.times };
      });
      if (i === 0) {
        firsts.push(seconds);  // the first run warms the browser: told apart
        continue;
      }
      pageTimes.push(seconds);
      for (const [stage, ms] of Object.entries(times)) (stages[stage] ||= []).push(ms);
    }
  } finally {
    await browser.close();
  }
}

try {
  for (let round = 0; round < rounds; ++round) {
    runNative();
    await runPage();
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}

const page = median(pageTimes);
const native = median(nativeTimes);
const size = fs.statSync(image).size;
console.log(`page ${page.toFixed(4)}s  native ${native.toFixed(4)}s  ratio ${(page / native).toFixed(2)}x  ` +
  `(${name}, ${size} bytes, medians of ${rounds * runs})`);
console.log(`  the page's first listing, two seconds after it opened: ${median(firsts).toFixed(4)}s`);
console.log(`  page stages, ms: ${Object.entries(stages).map(([stage, ms]) => `${stage} ${median(ms).toFixed(1)}`).join(', ')}`);
