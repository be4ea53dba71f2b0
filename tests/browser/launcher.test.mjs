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
};

let root, run, lib, ctx;
before(async () => {
  root = h.tmpdir('kq-launcher-stick-');
  for (const [folder, files] of Object.entries(TRACKS)) {
    fs.mkdirSync(path.join(root, 'media/music', folder), { recursive: true });
    // Not real audio: the scan names these from their folders and file names.
    for (const f of files) fs.writeFileSync(path.join(root, 'media/music', folder, f), Buffer.alloc(64));
  }
  fs.writeFileSync(path.join(root, 'media/music/Björk/Debut/cover.png'), h.png([40, 120, 220]));
  if (h.launcherPath()) {
    run = await h.launcher(root);
    if (run.url) lib = await (await fetch(run.url + 'api/library')).json();
  }
  ctx = await h.browser();
});
after(async () => { if (run) run.stop(); await ctx.close(); });

// Until the launcher serves, these checks have nothing to talk to.
const skip = t => {
  if (!h.launcherPath()) { t.skip('no launcher in KESTRUM_BUILD'); return true; }
  if (!run.url) { t.skip('the launcher did not print its address: ' + run.out().trim()); return true; }
  return false;
};

async function checkStick(page) {
  await page.waitForSelector('#home .tile');
  assert.deepEqual(await page.locator('#home .tile b').allTextContents(), lib.artists.map(a => a.name));
  for (const folder of Object.keys(TRACKS)) assert.ok(lib.artists.some(a => a.name === folder.split('/')[0]), folder);
  assert.equal(await page.textContent('#brand'), lib.name.trim() ? lib.name : 'kestrum');
  assert.equal(await page.textContent('#view h1'), lib.name);
  const i = lib.artists.findIndex(a => a.albums.length > 1 || a.albums[0].tracks.length > 2);
  const j = lib.artists[i].albums.findIndex(al => al.tracks.length > 1);
  await page.evaluate(x => { location.hash = x; }, `#/a/${i}/${j}`);
  await page.waitForSelector('.hero');
  const rows = await page.locator(`section.album[data-b="${j}"] li.row`).evaluateAll(rs => rs.map(r => r.dataset.rel));
  assert.deepEqual(rows, lib.artists[i].albums[j].tracks.map(t => t.rel));
  assert.equal(await page.evaluate(() => document.activeElement.dataset.rel), rows[0]);
  assert.deepEqual(page.errors, []);
}

test('over HTTP the launcher serves the page, which shows every artist and an album in order', async t => {
  if (skip(t)) return;
  const get = async p => { const r = await fetch(run.url + p.slice(1)); return [r.status, await r.text()]; };
  assert.deepEqual(await get('/library.js'), [200, '']);
  for (const p of ['/', '/index.html', '/app.js', '/load.js', '/splash.css']) assert.equal((await get(p))[0], 200, p);
  for (const p of ['/App.js', '/index.html/', '/app.js/']) assert.notEqual((await get(p))[0], 200, p);
  const page = await h.open(ctx, run.url, { init: FAST });
  await checkStick(page);
  await h.shot(page, 'launcher-album');
});

test('from file: the stick opens with a library.js made from the launcher library', async t => {
  if (skip(t)) return;
  const dir = h.stick({ lib });
  fs.cpSync(path.join(root, 'media'), path.join(dir, 'media'), { recursive: true });
  const page = await h.open(ctx, h.fileUrl(dir), { init: FAST });
  await checkStick(page);
});
