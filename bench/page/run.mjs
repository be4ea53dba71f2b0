// Player page timings in headless Chromium over a generated library of 50,000 tracks:
// navigation to the home grid shown (over HTTP and from file:), and a keystroke in search
// to its results drawn. Goals: home within 1.5 s, each keystroke within 30 ms.
//
//   (cd tests/browser && npm install) && node bench/page/run.mjs [tracks]
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const { chromium } = createRequire(path.join(repo, 'tests/browser/package.json'))('playwright-core');
const TRACKS = Number(process.argv[2]) || 50000;
import { library } from './lib.mjs';
const RUNS = 5;

const median = xs => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = x => x.toFixed(1).padStart(7) + ' ms';

const lib = library(TRACKS);
const json = JSON.stringify(lib).replace(/</g, '\\u003c');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kq-bench-page-'));
for (const f of fs.readdirSync(path.join(repo, 'player-page'))) fs.copyFileSync(path.join(repo, 'player-page', f), path.join(dir, f));
fs.writeFileSync(path.join(dir, 'library.js'), 'window.KQ_LIBRARY = ' + json + ';\n');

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
    requestAnimationFrame(() => setTimeout(() => { window.__homeAt = performance.now(); }, 0));
  }).observe(document, { childList: true, subtree: true });`;

async function homeTime(url) {
  const page = await ctx.newPage();
  await page.addInitScript(WATCH);
  await page.goto(url);
  await page.waitForFunction(() => window.__homeAt !== undefined, null, { timeout: 20000 });
  const t = await page.evaluate(() => window.__homeAt);
  await page.close();
  return t;
}

console.log(`player page, ${TRACKS.toLocaleString('en')} tracks in ${lib.artists.length.toLocaleString('en')} artists, library JSON ${(json.length / 1e6).toFixed(1)} MB, Chromium headless, ${RUNS} runs, median`);
const results = {};
for (const [label, url] of [['HTTP (launcher routes)', httpUrl], ['file: (library.js)', pathToFileURL(path.join(dir, 'index.html')).href]]) {
  const ts = [];
  for (let i = 0; i < RUNS; i++) ts.push(await homeTime(url + '#/'));
  results[label] = median(ts);
  console.log(`navigation to home grid shown, ${label.padEnd(22)} ${ms(median(ts))}   (min ${ms(Math.min(...ts)).trim()}, max ${ms(Math.max(...ts)).trim()}; goal 1500 ms)`);
}

// Keystrokes: each prefix of the typed text, from the input event to the next frame drawn
// (the search's own 120 ms typing pause is left out: Enter runs it at once).
const page = await ctx.newPage();
await page.addInitScript('window.KQ_SPLASH_MIN = 0;');
await page.goto(httpUrl + '#/');
await page.waitForFunction(() => typeof loaded !== 'undefined' && loaded);
await page.waitForTimeout(500);
const typed = ['amber song', 'kestrel sessions', 'zephyr 9', 'e', 'no such words here'];
const per = await page.evaluate(async texts => {
  const box = document.getElementById('q');
  const out = [];
  for (const text of texts) {
    for (let k = 1; k <= text.length; k++) {
      const t0 = performance.now();
      box.value = text.slice(0, k);
      box.dispatchEvent(new Event('input'));
      flushSearch();
      await new Promise(r => requestAnimationFrame(() => setTimeout(r, 0)));
      out.push([text.slice(0, k), performance.now() - t0]);
    }
    box.value = '';
    box.dispatchEvent(new Event('input'));
    flushSearch();
    await new Promise(r => setTimeout(r, 50));
  }
  return out;
}, typed);
const times = per.map(x => x[1]);
const worst = per.reduce((a, b) => (b[1] > a[1] ? b : a));
const slow = [...per].sort((a, b) => b[1] - a[1]).slice(0, 5).map(([q, t]) => `"${q}" ${t.toFixed(1)}`).join(', ');
console.log(`keystroke to results drawn, ${per.length} keystrokes: median ${ms(median(times)).trim()}, 90th ${ms([...times].sort((a, b) => a - b)[Math.floor(times.length * 0.9)]).trim()}, worst ${ms(worst[1]).trim()} ("${worst[0]}"); goal 30 ms`);
console.log(`  slowest: ${slow}`);
const idx = await page.evaluate(() => { indexed = null; const t0 = performance.now(); searchIndex(); return performance.now() - t0; });
console.log(`search index build (once per library, 300 ms after it shows): ${ms(idx).trim()}`);
console.log('(no peer figure: no other player of this kind runs here)');

await page.close();
await ctx.close();
server.close();
fs.rmSync(dir, { recursive: true, force: true });
fs.rmSync(profile, { recursive: true, force: true });
