// Playing for real against the launcher over a generated stick: an album in order to its end,
// shuffle, skipping what cannot play, ReplayGain, byte ranges when seeking, resume, Up next.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './helpers.mjs';

const FAST = 'window.KQ_SPLASH_MIN = 0; window.KQ_LOAD_MS = 100; window.KQ_ERR_SKIP_MS = 300;' +
  "if (!sessionStorage.getItem('kq-test')) { localStorage.clear(); sessionStorage.setItem('kq-test', '1'); }";
const write = (root, rel, bytes) => {
  fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
  fs.writeFileSync(path.join(root, rel), bytes);
};

let root, run, lib, ctx;
before(async () => {
  root = h.tmpdir('kq-play-stick-');
  fs.writeFileSync(path.join(root, 'kestrum.toml'), 'name = "Play stick"\n');
  const A = 'media/music/Aurora/Tones/';
  for (const [k, name] of ['One', 'Two', 'Three'].entries()) write(root, A + '0' + (k + 1) + ' ' + name + '.wav', h.wav(0.8, { freq: 300 + 100 * k }));
  const B = 'media/music/Broken/Mixed/';
  write(root, B + '01 Good.wav', h.wav(0.6));
  write(root, B + '02 Bad.wav', Buffer.from('RIFF....WAVEjunkjunkjunk'.repeat(40)));
  write(root, B + '03 Fine.wav', h.wav(0.6));
  write(root, B + '04 Worse.wav', Buffer.alloc(900, 7));
  write(root, B + '05 Worst.wav', Buffer.alloc(900, 9));
  write(root, B + '06 Awful.wav', Buffer.alloc(900, 3));
  write(root, B + '07 After.wav', h.wav(0.6));
  write(root, 'media/music/Gone/Away/01 Lost.wav', h.wav(0.6));
  write(root, 'media/music/Gain/Quiet/01 Loud master.wav', h.wav(30, { gain: -9, albumGain: -3 }));
  write(root, 'media/music/Gain/Quiet/02 Boosted.wav', h.wav(1, { gain: 3 }));
  ({ run, lib } = await h.served(root));
  ctx = await h.browser();
});
after(async () => { if (run) await run.stop(); await ctx.close(); });

const ready = t => h.ready(t, run, lib);
const artistIndex = name => lib.artists.findIndex(a => a.name === name);

async function openArtist(name, { init = '' } = {}) {
  const page = await h.open(ctx, run.url + '#/a/' + artistIndex(name), { init: FAST + init });
  await page.waitForSelector('.hero h1');
  return page;
}

// Records the title of every track that starts, in the page, from the audio element's events.
const TRACE = `window.kqTrace = []; addEventListener('DOMContentLoaded', () => {
  const a = document.getElementById('audio');
  a.addEventListener('playing', () => { const t = queue[at]; if (t && kqTrace[kqTrace.length - 1] !== t.title) kqTrace.push(t.title); });
});`;

test('an album plays its tracks in order to the end, then stops and forgets its resume point', async t => {
  if (!ready(t)) return;
  const page = await openArtist('Aurora', { init: TRACE });
  await page.click('section.album button.play[data-play="0"]');
  await page.waitForFunction(() => kqTrace.length >= 1 && document.getElementById('audio').currentTime > 0.1);
  await page.waitForFunction(() => kqTrace.length === 3 && document.getElementById('audio').ended, null, { timeout: 15000 });
  assert.deepEqual(await page.evaluate(() => kqTrace), ['One', 'Two', 'Three']);
  assert.equal(await page.evaluate(() => localStorage.getItem('kq-resume')), null);
  assert.equal(await page.textContent('#play'), '▶');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('shuffle plays each track of the queue once per pass', async t => {
  if (!ready(t)) return;
  const page = await openArtist('Aurora', { init: TRACE });
  await page.click('.hero button[data-shuffle]');
  assert.equal(await page.getAttribute('#shuf', 'aria-pressed'), 'true');
  await page.waitForFunction(() => kqTrace.length === 3 && document.getElementById('audio').ended, null, { timeout: 15000 });
  assert.deepEqual((await page.evaluate(() => kqTrace)).sort(), ['One', 'Three', 'Two']);
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('kq-mode'))).shuffle, true);
  await page.close();
});

test('files that cannot play are skipped with their message; three in a row stop playback', async t => {
  if (!ready(t)) return;
  const page = await openArtist('Broken', { init: TRACE });
  await page.click('section.album button.play[data-play="0"]');
  await page.waitForFunction(() => !document.getElementById('err').hidden);
  const msg = await page.textContent('#err');
  assert.match(msg, /^Bad This browser cannot play this file's format\. Skipping to the next in a few seconds\./);
  assert.equal(await page.getAttribute('#err a', 'href'), 'media/music/Broken/Mixed/02%20Bad.wav');
  // Fine plays, then Worse and Worst skip, and Awful is the third in a row: playback stops there.
  await page.waitForFunction(() => /3 files in a row would not play, so playback stopped\./.test(document.getElementById('err').textContent), null, { timeout: 15000 });
  assert.match(await page.textContent('#err b'), /^Awful$/);
  assert.deepEqual(await page.evaluate(() => kqTrace), ['Good', 'Fine']);
  await page.waitForTimeout(600);
  assert.equal(await page.evaluate(() => queue[at].title), 'Awful', 'no skip after the third');
  await page.close();
});

test('a file gone from the stick since the scan says it is missing, not that its format cannot play', async t => {
  if (!ready(t)) return;
  const page = await openArtist('Gone');
  fs.rmSync(path.join(root, 'media/music/Gone/Away/01 Lost.wav'));
  await page.click('section.album li.row >> nth=0');
  await page.waitForFunction(() => !document.getElementById('err').hidden, null, { timeout: 15000 });
  assert.equal(await page.textContent('#err'), 'Lost The file is missing from the stick. Open file ✕');
  await page.close();
});

test('a −9 dB track plays at 0.355 of the volume, never louder for +3 dB; seeking asks byte ranges', async t => {
  if (!ready(t)) return;
  const page = await openArtist('Gain');
  const statuses = [];
  page.on('response', r => { if (r.url().includes('/media/')) statuses.push(r.status()); });
  await page.evaluate(() => { setVol(0.8, false); });
  await page.click('section.album li.row >> nth=0');
  await page.waitForFunction(() => document.getElementById('audio').currentTime > 0.2);
  // Two neighbours of one album, unshuffled: the album gain (−3 dB) applies; shuffle gives the track's −9 dB.
  const volume = () => page.evaluate(() => document.getElementById('audio').volume);
  assert.ok(Math.abs(await volume() - 0.8 * Math.pow(10, -3 / 20)) < 0.002, 'album gain: ' + await volume());
  await page.click('#shuf');
  await page.click('section.album li.row >> nth=0');
  await page.waitForFunction(() => Math.abs(document.getElementById('audio').volume - 0.8 * 0.35481) < 0.002);
  assert.equal(await page.getAttribute('#d-vol', 'aria-valuetext'), '80%');
  await page.evaluate(() => seekTo(25));
  await page.waitForFunction(() => document.getElementById('audio').currentTime >= 25);
  assert.ok(statuses.includes(206), 'a byte range answered: ' + statuses.join(','));
  await page.click('section.album li.row >> nth=1');
  await page.waitForFunction(() => queue[at].title === 'Boosted' && document.getElementById('audio').currentTime > 0.1);
  assert.ok(Math.abs(await volume() - 0.8) < 0.002, '+3 dB is not louder: ' + await volume());
  // Switching ReplayGain off plays at the user's volume.
  await page.click('section.album li.row >> nth=0');
  await page.click('#rg');
  assert.ok(Math.abs(await volume() - 0.8) < 0.002);
  assert.equal(await page.textContent('#vol'), 'ReplayGain off');
  await page.close();
});

test('with the launcher stopped, a track that fails says the stick was unplugged and does not skip', async t => {
  if (!ready(t)) return;
  const page = await openArtist('Aurora');
  await run.stop();
  await page.click('section.album li.row >> nth=0');
  await page.waitForFunction(() => !document.getElementById('err').hidden, null, { timeout: 15000 });
  assert.equal(await page.textContent('#err'), 'One The stick was unplugged or kestrum stopped. ✕');
  assert.equal(await page.locator('#err a').count(), 0, 'no Open file link');
  await page.waitForTimeout(600);
  assert.equal(await page.evaluate(() => queue[at].title), 'One');
  await page.close();
});
