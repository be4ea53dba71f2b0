// Playback timings of the player page in headless Chromium over 50,000 generated tracks
// (opened from file: with library.js): starting "play all" over every track, switching shuffle
// on, drawing the Up next panel of a 10,000-track queue, and the first search right after the
// page has loaded against later ones. Goals: 50 ms, 50 ms, 100 ms, first as fast as later.
//
//   (cd tests/browser && npm install) && node bench/page/play.mjs [tracks]
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { keystroke, library } from './lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const { chromium } = createRequire(path.join(repo, 'tests/browser/package.json'))('playwright-core');
const TRACKS = Number(process.argv[2]) || 50000;
const RUNS = 7;
const WAIT = +(process.env.WAIT || 1000); // ms between the library shown and the first search
const median = xs => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = x => x.toFixed(1) + ' ms';

const lib = library(TRACKS);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kq-bench-play-'));
for (const f of fs.readdirSync(path.join(repo, 'player-page'))) fs.copyFileSync(path.join(repo, 'player-page', f), path.join(dir, f));
fs.writeFileSync(path.join(dir, 'library.js'), 'window.KQ_LIBRARY = ' + JSON.stringify(lib).replace(/</g, '\\u003c') + ';\n');
const pageUrl = pathToFileURL(path.join(dir, 'index.html')).href;

const exe = execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser']).toString().trim();
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kq-bench-chromium-'));
const ctx = await chromium.launchPersistentContext(profile, {
  executablePath: exe, headless: true, viewport: { width: 1280, height: 800 },
  args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic'],
});
console.log(`player page playback, ${TRACKS.toLocaleString('en')} tracks, Chromium headless, ${RUNS} runs, median (min–max)`);
const line = (label, ts, goal) => console.log(`${label.padEnd(44)} ${ms(median(ts)).padStart(9)}  (${ms(Math.min(...ts))}–${ms(Math.max(...ts))}; goal ${goal})`);

// Each measure runs in the page and ends at the next frame drawn after the work.
const page = await ctx.newPage();
await page.addInitScript('window.KQ_SPLASH_MIN = 0;');
await page.goto(pageUrl + '#/');
await page.waitForFunction(() => typeof loaded !== 'undefined' && loaded && byRel.size > 0);
await page.waitForTimeout(600);
const figures = await page.evaluate(async runs => {
  const frame = () => new Promise(r => requestAnimationFrame(() => setTimeout(r, 0)));
  const timed = async f => { const t0 = performance.now(); f(); await frame(); return performance.now() - t0; };
  const all = [...byRel.values()];
  const out = { playAll: [], shuffle: [], upnext: [] };
  for (let i = 0; i < runs; i++) {
    if (mode.shuffle) modes('shuffle');
    out.playAll.push(await timed(() => play(all.slice(), 0)));
    out.shuffle.push(await timed(() => modes('shuffle')));
  }
  const tenK = all.slice(0, 10000);
  play(tenK, 0);
  for (let i = 0; i < runs; i++) {
    upnextShow(false);
    await frame();
    out.upnext.push(await timed(() => upnextShow(true)));
  }
  upnextShow(false);
  audio.pause();
  return out;
}, RUNS);
line('"play all" over every track', figures.playAll, '50 ms');
line('shuffle on over every track', figures.shuffle, '50 ms');
line('Up next panel of a 10,000-track queue', figures.upnext, '100 ms');
await page.close();

// The first search after loading, then the same search again, each from a fresh page.
// The typing-on shortcut is reset so that each search ranks the whole index.
const SEARCH = (p, text) => p.evaluate(keystroke, { text, clear: true, fresh: true });
const first = [], later = [];
for (let i = 0; i < RUNS; i++) {
  const p = await ctx.newPage();
  await p.addInitScript('window.KQ_SPLASH_MIN = 0;');
  await p.goto(pageUrl + '#/');
  await p.waitForFunction(() => typeof loaded !== 'undefined' && loaded);
  await p.waitForTimeout(WAIT);
  first.push(await SEARCH(p, 'kestrel'));
  await p.waitForTimeout(100);
  later.push(await SEARCH(p, 'kestrel'));
  await p.close();
}
line('first search ' + WAIT / 1000 + ' s after the library shows', first, 'as fast as later');
line('the same search again', later, '-');
console.log('(no peer figure: no other player of this kind runs here)');

await ctx.close();
fs.rmSync(dir, { recursive: true, force: true });
fs.rmSync(profile, { recursive: true, force: true });
