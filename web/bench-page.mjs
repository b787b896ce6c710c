// The page's time to list an image in headless Chromium, against the
// native command's on the same image:
//
//   web/bench-page PELMORA IMAGE
//
// The headline is what a reader meets: the first listing of a fresh page,
// opened two seconds before the file is given (a reader takes a moment to
// choose one), from the file input's change to the listing shown (reading
// the file, listing it in the worker, and the first rows drawn); the
// links of who jumps where follow, and the next line says when. Each
// round starts a new browser for it, after runs of the command, so that a
// machine whose speed drifts slows both alike. The command's time is the
// wall-clock time of `PELMORA NAME` listing a copy of the image to a file,
// with no browser running. The browser (every process of it) and the
// command each run on one core, the same one, by taskset. Later lines give
// the same page's further listings (warm), and where the time of the first
// listing and of the later ones went, stage by stage (medians, in ms): the
// stages that differ are the first listing's own costs.
//
// Environment: BENCH_ROUNDS (fresh pages, default 5), BENCH_RUNS (runs of
// the command in a round, and warm listings of each page, default 3),
// BENCH_CPU (the core, default the last this process may use), PELMORA_PAGE
// (default build/web/pelmora.html), PELMORA_CHROMIUM.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { clearImages, config, findChromium, openPage } from './test/helpers.mjs';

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
const rounds = Number(process.env.BENCH_ROUNDS || 5);
const runs = Number(process.env.BENCH_RUNS || 3);
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// The core: the last that this process may run on.
function lastCpu() {
  const said = spawnSync('taskset', ['-pc', String(process.pid)], { encoding: 'utf8' });
  if (said.error || said.status !== 0) {
    console.error('bench-page: taskset is needed to run each on one core (apt-get install util-linux)');
    process.exit(2);
  }
  const list = said.stdout.split(':').pop().trim();
  const last = list.split(',').pop().split('-').pop();
  return Number(last);
}
const cpu = process.env.BENCH_CPU ?? String(lastCpu());

// The temporary folder goes on every exit, a failed or interrupted run too.
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmora-bench-page-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => process.exit(128 + os.constants.signals[signal]));
}

const name = path.basename(image);
fs.copyFileSync(image, path.join(dir, name));
// The browser on the core, every process it starts too.
const browserOnCore = path.join(dir, 'chromium-on-one-core');
fs.writeFileSync(browserOnCore, `#!/bin/sh\nexec taskset -c ${cpu} ${JSON.stringify(findChromium())} "$@"\n`,
  { mode: 0o755 });

const nativeTimes = [];
const firsts = [];
const warm = [];
const linked = [];
const stages = {};
const laterStages = {};

// Runs of the command; the very first warms the cache and is left out.
function runNative() {
  for (let i = nativeTimes.length === 0 ? -1 : 0; i < runs; ++i) {
    const start = process.hrtime.bigint();
    const run = spawnSync('taskset', ['-c', cpu, path.resolve(pelmora), name], { cwd: dir, stdio: 'ignore' });
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    if (run.status !== 0) {
      console.error(`bench-page: ${pelmora} ${name} exited with ${run.status}`);
      process.exit(1);
    }
    if (i >= 0) nativeTimes.push(seconds);
  }
}

// Gives the page the image and waits for its listing. The wait costs the
// page nothing while it lists: an observer of the session's mark, set up
// before the file is given, where a poll would run the browser's frames
// (and its first use would load the poller's script into the page) on the
// core the page lists on.
async function listImage(page, file) {
  await clearImages(page);
  await page.evaluate(() => {
    const before = document.body.dataset.session;
    window.benchListed = new Promise((resolve, reject) => {
      const observer = new MutationObserver(() => {
        if (document.body.dataset.session === before) return;
        observer.disconnect();
        resolve();
      });
      observer.observe(document.body, { attributes: true, attributeFilter: ['data-session'] });
      setTimeout(() => reject(new Error('no listing in 300 s')), 300_000);
    });
  });
  await page.setInputFiles('input[type=file]', file);
  await page.evaluate(() => window.benchListed);
}

// A fresh page's first listing, two seconds after it opened; then its
// warm ones.
async function runPage() {
  const browser = await openPage({ executable: browserOnCore });
  try {
    await browser.page.waitForTimeout(2000);
    for (let i = 0; i <= runs; ++i) {
      await listImage(browser.page, path.join(dir, name));
      const { seconds, whole, times } = await browser.page.evaluate(() => {
        const id = document.body.dataset.session;
        const session = performance.getEntriesByName(`pelmora-session-${id}`)[0];
        // A page of before who jumps where followed the listing has no mark of its own.
        const shown = performance.getEntriesByName(`pelmora-shown-${id}`)[0] ?? session;
        return { seconds: shown.duration / 1000, whole: session.duration / 1000, times: session.detail.times };
      });
      if (i > 0) {
        warm.push(seconds);
        for (const [stage, ms] of Object.entries(times)) (laterStages[stage] ||= []).push(ms);
        continue;
      }
      firsts.push(seconds);
      linked.push(whole);
      for (const [stage, ms] of Object.entries(times)) (stages[stage] ||= []).push(ms);
    }
  } finally {
    await browser.close();
  }
}

for (let round = 0; round < rounds; ++round) {
  runNative();
  await runPage();
}

const first = median(firsts);
const native = median(nativeTimes);
const size = fs.statSync(image).size;
console.log(`page ${first.toFixed(4)}s  native ${native.toFixed(4)}s  ratio ${(first / native).toFixed(2)}x  ` +
  `(${name}, ${size} bytes: the first listing of a fresh page, opened 2 s before the file was given, ` +
  `median of ${rounds}; the command's, of ${rounds * runs}; each on CPU ${cpu} alone)`);
console.log(`  with who jumps where, which follows the listing shown: ${median(linked).toFixed(4)}s; ` +
  `the same pages' later listings: ${median(warm).toFixed(4)}s (median of ${warm.length})`);
const stageLine = (measured) => Object.entries(measured)
  .map(([stage, ms]) => `${stage} ${median(ms).toFixed(1)}`).join(', ');
console.log(`  the first listing's stages, ms: ${stageLine(stages)}`);
console.log(`  the later listings' stages, ms: ${stageLine(laterStages)}`);
