// The page against the real launcher over a small generated stick, and the same stick's
// files opened from file: with a library.js made from the launcher's own library JSON.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './helpers.mjs';

const FAST = 'window.KQ_SPLASH_MIN = 0; window.KQ_LOAD_MS = 100;';
const TRACKS = {
  'Aurora Lane/First Light': ['01 Dawn.mp3', '02 Morning.mp3', '03 Noon.mp3'],
  'Aurora Lane/Second': ['01 Again.mp3'],
  'Björk/Debut': ['01 Human Behaviour.mp3', '02 Crying.mp3'],
  "Don't (2001)/Side A": ['01 One.mp3', '02 Two.mp3'],
  // Lower case sorts among the others, and track 10 after track 2.
  'ant farm/Demo': ['2 Second.mp3', '10 Tenth.mp3', '1 First.mp3'],
};
const NAME = 'Launcher stick';
const ARTISTS = ['ant farm', 'Aurora Lane', 'Björk', "Don't (2001)"];
const DEMO = [['1', 'First'], ['2', 'Second'], ['10', 'Tenth']];

let root, run, lib, ctx;
before(async () => {
  root = h.tmpdir('kq-launcher-stick-');
  fs.writeFileSync(path.join(root, 'kestrum.toml'), `name = "${NAME}"\n`);
  for (const [folder, files] of Object.entries(TRACKS)) {
    fs.mkdirSync(path.join(root, 'media/music', folder), { recursive: true });
    // Not real audio: the scan names these from their folders and file names.
    for (const f of files) fs.writeFileSync(path.join(root, 'media/music', folder, f), Buffer.alloc(64));
  }
  fs.writeFileSync(path.join(root, 'media/music/Björk/Debut/cover.png'), h.png([40, 120, 220]));
  ({ run, lib } = await h.served(root));
  ctx = await h.browser();
});
after(async () => { if (run) await run.stop(); await ctx.close(); });

// Without a build these have nothing to talk to; with one, a launcher that does not serve fails them.
const ready = t => h.ready(t, run, lib);

async function checkStick(page) {
  await page.waitForSelector('#home .tile');
  assert.deepEqual(lib.artists.map(a => a.name), ARTISTS);
  assert.deepEqual(await page.locator('#home .tile b').allTextContents(), ARTISTS);
  assert.equal(await page.textContent('#brand'), NAME);
  assert.equal(await page.textContent('#view h1'), NAME);
  assert.equal(await page.title(), NAME);

  const rowsOf = async (i, j) => {
    await page.evaluate(x => { location.hash = x; }, `#/a/${i}/${j}`);
    await page.waitForSelector(`.hero h1:text-is("${ARTISTS[i]}")`);
    const rows = page.locator(`section.album[data-b="${j}"] li.row`);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.rel), await rows.first().getAttribute('data-rel'));
    return rows;
  };
  // ant farm's Demo: number order, not file-name order.
  const demo = await rowsOf(0, 0);
  assert.deepEqual(await demo.evaluateAll(rs => rs.map(r => [r.querySelector('.n').textContent, r.querySelector('.t').textContent])), DEMO);
  assert.deepEqual(await demo.evaluateAll(rs => rs.map(r => r.dataset.rel)), lib.artists[0].albums[0].tracks.map(t => t.rel));
  // Aurora Lane's First Light, and the cover file of Björk's Debut on the artist's page.
  const first = await rowsOf(1, 0);
  assert.deepEqual(await first.locator('.t').allTextContents(), ['Dawn', 'Morning', 'Noon']);
  await rowsOf(2, 0);
  await page.waitForFunction(() => { const i = document.querySelector('section.album img.art'); return i && i.complete && i.naturalWidth === 16; });
  assert.deepEqual(page.errors, []);
}

test('over HTTP the launcher serves the page, which shows every artist and an album in order', async t => {
  if (!ready(t)) return;
  const get = async p => { const r = await fetch(run.url + p.slice(1)); return [r.status, await r.text()]; };
  assert.deepEqual(await get('/library.js'), [200, '']);
  for (const p of ['/', '/index.html', '/app.js', '/load.js', '/splash.css']) assert.equal((await get(p))[0], 200, p);
  for (const p of ['/App.js', '/index.html/', '/app.js/']) assert.notEqual((await get(p))[0], 200, p);
  const page = await h.open(ctx, run.url, { init: FAST });
  await checkStick(page);
  assert.ok(page.requests.some(u => u.endsWith('/api/library')));
  await h.shot(page, 'launcher-album');
});

test('from file: the stick opens with a library.js made from the launcher library', async t => {
  if (!ready(t)) return;
  const dir = h.stick({ lib });
  fs.cpSync(path.join(root, 'media'), path.join(dir, 'media'), { recursive: true });
  const page = await h.open(ctx, h.fileUrl(dir), { init: FAST });
  await checkStick(page);
});
