// Player page timings in headless Chromium over a generated library of 50,000 tracks, at full
// speed and with the CPU throttled 6× through Chromium's own throttling (a television, a
// set-top box, an old phone): navigation to the home grid shown (over HTTP and from file:),
// a keystroke in search to its results drawn, and the first search of a load. Goals at 6×:
// home within 1.2 s, each keystroke (median of the runs) within 100 ms, the first search too.
//
//   (cd tests/browser && npm install) && node bench/page/run.mjs [tracks]
//   RATES=6 node bench/page/run.mjs    (only some of the rates)
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { keystroke, library } from './lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const { chromium } = createRequire(path.join(repo, 'tests/browser/package.json'))('playwright-core');
const TRACKS = Number(process.argv[2]) || 50000;
const RUNS = 5;
const RATES = (process.env.RATES || '1,6').split(',').map(Number).filter(r => r >= 1);
if (!RATES.length) throw new Error('RATES names no rate of 1 or more: ' + process.env.RATES);
const WAIT = +(process.env.WAIT || 1000); // ms between home drawn and the first keystroke of a load
const GOALS = { home: 1200, key: 100 }; // at 6×

const median = xs => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = x => x.toFixed(1).padStart(7) + ' ms';
const span = xs => `(${Math.min(...xs).toFixed(1)}–${Math.max(...xs).toFixed(1)})`;

const lib = library(TRACKS);
const json = JSON.stringify(lib).replace(/</g, '\\u003c');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kq-bench-page-'));
for (const f of fs.readdirSync(path.join(repo, 'player-page'))) fs.copyFileSync(path.join(repo, 'player-page', f), path.join(dir, f));
fs.writeFileSync(path.join(dir, 'library.js'), 'window.KQ_LIBRARY = ' + json + ';\n');
const fileUrl = pathToFileURL(path.join(dir, 'index.html')).href;

// Stand-in for the launcher's page files and library route.
const server = http.createServer((req, res) => {
  const p = req.url.split('?')[0];
  const send = (type, body) => { res.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' }); res.end(body); };
  if (p === '/api/library') return send('application/json', json);
  if (p === '/api/state') return send('application/json', '{"app":"kestrum","scanning":false,"seen":0,"total":0,"lan":null}');
  if (p === '/library.js') return send('text/javascript', '');
  const f = path.join(dir, p === '/' ? 'index.html' : path.basename(p));
  if (!fs.existsSync(f)) { res.writeHead(404); return res.end(); }
  send({ '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript' }[path.extname(f)] || 'application/octet-stream', fs.readFileSync(f));
});
await new Promise(r => server.listen(0, '127.0.0.1', r));
const httpUrl = `http://127.0.0.1:${server.address().port}/`;

const exe = execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser']).toString().trim();
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kq-bench-chromium-'));
const ctx = await chromium.launchPersistentContext(profile, {
  executablePath: exe, headless: true, viewport: { width: 1280, height: 800 },
  args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic'],
});

// The first paint after the grid is in the document, measured from navigation start.
const WATCH = `window.KQ_SPLASH_MIN = 0;
  new MutationObserver((_, obs) => {
    if (!document.getElementById('home')) return;
    obs.disconnect();
    requestAnimationFrame(() => setTimeout(() => { window.__homeAt = performance.now(); console.debug('kq-home ' + window.__homeAt); }, 0));
  }).observe(document, { childList: true, subtree: true });`;

// A fresh page throttled before it navigates; the throttle holds across the navigation. The
// page says when home is shown on its console, so that no script of the benchmark runs in it
// meanwhile (the first one costs a slow device some tens of ms).
async function open(url, rate) {
  const page = await ctx.newPage();
  const cdp = await ctx.newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate });
  await page.addInitScript(WATCH);
  const shown = page.waitForEvent('console', { predicate: m => m.text().startsWith('kq-home '), timeout: 60000 });
  await page.goto(url, { waitUntil: 'commit' });
  page.homeAt = Number((await shown).text().slice('kq-home '.length));
  return page;
}

const key = (page, text, clear) => page.evaluate(keystroke, { text, clear });

const typed = ['amber song', 'kestrel sessions', 'zephyr 9', 'e', 'no such words here'];

console.log(`player page, ${TRACKS.toLocaleString('en')} tracks in ${lib.artists.length.toLocaleString('en')} artists, library JSON ${(json.length / 1e6).toFixed(1)} MB, Chromium headless 1280×800, ${RUNS} runs, median (min–max)`);
for (const rate of RATES) {
  const goal = what => (rate === 6 ? `; goal ${GOALS[what]} ms` : '');
  console.log(`\nCPU ${rate === 1 ? 'at full speed' : `throttled ${rate}×`}`);
  for (const [label, url] of [['HTTP (launcher routes)', httpUrl], ['file: (library.js)', fileUrl]]) {
    const ts = [];
    for (let i = 0; i < RUNS; i++) {
      const page = await open(url + '#/', rate);
      ts.push(page.homeAt);
      await page.close();
    }
    console.log(`  home grid shown, ${label.padEnd(22)} ${ms(median(ts))}  ${span(ts)}${goal('home')}`);
  }

  // The first keystroke of a load, WAIT after home is drawn, then every prefix of the texts
  // typed on that page; each run is a fresh page from file:.
  const first = [], per = new Map();
  for (let i = 0; i < RUNS; i++) {
    const page = await open(fileUrl + '#/', rate);
    await page.waitForTimeout(WAIT);
    first.push(await key(page, 'kestrel', true));
    await page.waitForTimeout(100);
    for (const text of typed) {
      for (let k = 1; k <= text.length; k++) {
        const q = text.slice(0, k);
        if (!per.has(q)) per.set(q, []);
        per.get(q).push(await key(page, q, k === text.length));
      }
      await page.waitForTimeout(50);
    }
    await page.close();
  }
  console.log(`  first search, ${WAIT / 1000} s after home shows      ${ms(median(first))}  ${span(first)}${goal('key')}`);
  const meds = [...per].map(([q, ts]) => [q, median(ts)]);
  const times = meds.map(x => x[1]);
  const worst = meds.reduce((a, b) => (b[1] > a[1] ? b : a));
  const slow = [...meds].sort((a, b) => b[1] - a[1]).slice(0, 5).map(([q, t]) => `"${q}" ${t.toFixed(1)}`).join(', ');
  console.log(`  keystroke to results drawn, ${meds.length} keystrokes: median ${ms(median(times)).trim()}, worst ${ms(worst[1]).trim()} ("${worst[0]}")${goal('key')}`);
  console.log(`    slowest: ${slow}`);
}
console.log('\n(no peer figure: no other player of this kind runs here)');

await ctx.close();
server.close();
fs.rmSync(dir, { recursive: true, force: true });
fs.rmSync(profile, { recursive: true, force: true });
