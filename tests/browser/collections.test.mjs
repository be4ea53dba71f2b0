// Playlists and favourites (keys, tiles, hearts, the .m3u download read back), and images in
// the viewer and as a slideshow driven by the browser's clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import * as h from './helpers.mjs';

const FAST = 'window.KQ_SPLASH_MIN = 0; window.KQ_LOAD_MS = 40;';
let ctx;
before(async () => { ctx = await h.browser({ acceptDownloads: true }); });
after(async () => { await ctx.close(); });

const COLOURS = [[200, 40, 40], [40, 200, 40], [40, 40, 200], [200, 200, 40], [40, 200, 200], [200, 40, 200]];
const files = {};
const albums = COLOURS.map((c, i) => {
  files[`media/music/Six/${i}/cover.png`] = h.png(c);
  return h.album('Album ' + i, [h.track('Song ' + i, `media/music/Six/${i}/1.mp3`, { n: 1, secs: 61.6 + i })], { cover: `media/music/Six/${i}/cover.png` });
});
const REL = i => `media/music/Six/${i}/1.mp3`;
const lib = h.library([
  { name: 'Six Covers', albums },
  { name: 'Line\nBreak', albums: [h.album('A', [h.track('Title\r\n#EXTINF:1,evil', 'media/music/lb/1.mp3')])] },
], {
  playlists: [
    { name: 'Road', rels: [REL(0), REL(1)] },
    { name: 'Road', rels: [REL(2)] },
    { name: 'Road~2', rels: [REL(3)] },
    { name: 'fav', rels: [REL(4)] },
    { name: 'Mosaic', rels: COLOURS.map((_, i) => REL(i)) },
    { name: 'Gone', rels: ['media/music/nowhere.mp3'] },
    { name: 'Empty', rels: [] },
  ],
  images: [
    { title: 'Beach', rel: 'media/images/Holiday/Beach.png' },
    { title: 'Loose', rel: 'media/images/Loose.png' },
    { title: 'Hill', rel: 'media/images/Holiday/Hill.png' },
    { title: 'Cat', rel: 'media/images/Pets/Cat.png' },
  ],
});
for (const [k, x] of lib.images.entries()) files[x.rel] = h.png(COLOURS[k]);

async function openLib(hash = '#/', init = '') {
  const dir = h.stick({ lib, files });
  const page = await h.open(ctx, h.fileUrl(dir) + hash, { init: FAST + init });
  await page.waitForFunction(() => typeof loaded !== 'undefined' && loaded && byRel.size > 0);
  return page;
}
const go = (page, hash) => page.evaluate(x => new Promise(res => {
  window.addEventListener('hashchange', () => setTimeout(res, 0), { once: true });
  location.hash = x;
}), hash);
const heading = page => page.evaluate(() => document.querySelector('#view h1').firstChild.textContent);

test('playlist keys never collide, digits open by index, and tiles show their covers', async () => {
  const page = await openLib('#/p');
  const keys = await page.locator('#view .tile.pl').evaluateAll(ts => ts.map(t => t.getAttribute('href')));
  assert.deepEqual(keys, ['#/p/Road', '#/p/Road~2', '#/p/Road~2~2', '#/p/fav~2', '#/p/Mosaic', '#/p/Gone', '#/p/Empty']);
  for (const [hash, name, rows] of [['#/p/Road~2', 'Road', 1], ['#/p/Road~2~2', 'Road~2', 1], ['#/p/fav', 'Playlists', -1],
    ['#/p/fav~2', 'fav', 1], ['#/p/3', 'fav', 1], ['#/p/Mosaic', 'Mosaic', 6], ['#/p/nope', 'Playlists', -1]]) {
    await go(page, hash);
    assert.equal(await heading(page), name, hash);
    if (rows >= 0) assert.equal(await page.locator('#view ol.tracks li.row').count(), rows, hash);
  }
  await go(page, '#/p/Gone');
  assert.match(await page.textContent('#view .empty'), /None of this playlist's files/);
  await go(page, '#/p/Empty');
  assert.match(await page.textContent('#view .empty'), /empty/);
  await page.click('#view button[data-pl]'); // plays nothing, breaks nothing
  await go(page, '#/p');
  const tile = name => page.locator('#view .tile.pl', { hasText: name });
  assert.equal(await tile('Mosaic').locator('.mosaic img').count(), 4);
  assert.equal(await tile('Road~2').locator('img.art').count(), 1);
  assert.equal(await tile('Gone').locator('.ph').count(), 1);
  assert.equal(await tile('Mosaic').locator('small').textContent(), '6 tracks');
  await h.shot(page, 'playlists');
  assert.deepEqual(page.errors, []);
});

test('hearts make the favourites list first, which downloads as an .m3u and goes with the last heart', async () => {
  const page = await openLib('#/p/Mosaic');
  assert.equal(await page.isHidden('#pll'), false);
  const hearts = page.locator('#view li.row button.heart');
  assert.equal(await hearts.count(), 6);
  // A favourite that is gone from the stick stays stored but is never listed.
  await page.evaluate(() => localStorage.setItem('kq-favs', JSON.stringify(['media/music/gone.mp3'])));
  await hearts.nth(2).click();
  await hearts.nth(0).click();
  assert.equal(await hearts.nth(2).getAttribute('aria-pressed'), 'true');
  assert.equal(await page.evaluate(() => location.hash), '#/p/Mosaic', 'a heart does not play or leave');
  await go(page, '#/');
  const row = await page.locator('#view .tile.pl b').allTextContents();
  assert.equal(row[0], '♥ Favourites');
  await go(page, '#/p/fav');
  assert.equal(await heading(page), '♥ Favourites');
  assert.deepEqual(await page.locator('#view li.row .t').evaluateAll(rs => rs.map(r => r.firstChild.textContent)), ['Song 2', 'Song 0']);
  // A title with a line break cannot add a line to the file.
  await go(page, '#/a/1');
  await page.locator('#view li.row button.heart').click();
  await go(page, '#/p/fav');
  assert.equal(await page.locator('#view h1 button.m3u').count(), 1);
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click('#view h1 button.m3u')]);
  assert.equal(dl.suggestedFilename(), 'Favourites.m3u');
  const text = fs.readFileSync(await dl.path(), 'utf8');
  assert.equal(text, ['#EXTM3U', '#EXTINF:64,Six Covers - Song 2', REL(2), '#EXTINF:62,Six Covers - Song 0', REL(0),
    '#EXTINF:0,Line Break - Title  #EXTINF:1,evil', 'media/music/lb/1.mp3', ''].join('\r\n'));
  // Un-hearting every listed favourite removes the list and the header link.
  for (let k = 0; k < 3; k++) await page.locator('#view li.row button.heart').first().click();
  assert.equal(await page.isHidden('#pll'), false, 'the stick still has playlists');
  assert.equal(await heading(page), 'Playlists');
  assert.equal(await page.locator('#view h1 button.m3u').count(), 0, 'no download of an empty list');
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('kq-favs'))), ['media/music/gone.mp3']);
  assert.deepEqual(page.errors, []);
});

test('images group by folder and the viewer steps through the grid it came from', async () => {
  const page = await openLib('#/images');
  assert.deepEqual(await page.locator('#view h2').evaluateAll(hs => hs.map(x => x.firstChild.textContent.trim())), ['Holiday', 'Other images', 'Pets']);
  assert.equal(await page.locator('#view h2 button[data-slides]').count(), 1, 'only the folder of two has a slideshow');
  await page.locator('#view a.tile.img', { hasText: 'Hill' }).click();
  assert.equal(await page.isVisible('#lb'), true);
  assert.equal(await page.textContent('#lb-cap'), 'Holiday / Hill · 2 / 2');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'lb-x');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.textContent('#lb-cap'), 'Holiday / Beach · 1 / 2');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await page.textContent('#lb-cap'), 'Holiday / Beach · 1 / 2');
  // Other shortcuts are off while it is open.
  await page.keyboard.press('/');
  assert.notEqual(await page.evaluate(() => document.activeElement.id), 'q');
  // Its own buttons and the image do not close it; the backdrop does.
  await page.click('#lb-img');
  assert.equal(await page.isVisible('#lb'), true);
  await h.shot(page, 'viewer');
  await page.mouse.click(5, 400);
  assert.equal(await page.isHidden('#lb'), true);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Beach');
  assert.equal(await page.evaluate(() => document.querySelector('#lb-img').hasAttribute('src')), false);
  // The loose image alone: no slideshow button in the viewer.
  await page.locator('#view a.tile.img', { hasText: 'Loose' }).click();
  assert.equal(await page.isHidden('#lb-play'), true);
  assert.equal(await page.textContent('#lb-cap'), 'Loose · 1 / 1');
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#lb'), true);
  assert.deepEqual(page.errors, []);
});

test('the slideshow advances every 5 s on the browser clock and Space held down toggles it once', async () => {
  const dir = h.stick({ lib, files });
  const page = await ctx.newPage();
  page.errors = [];
  page.on('pageerror', e => page.errors.push(String(e)));
  const t0 = new Date('2026-01-01T00:00:00Z').getTime();
  await page.clock.install({ time: t0 });
  await page.addInitScript(FAST);
  await page.goto(h.fileUrl(dir) + '#/images');
  await page.waitForSelector('#view h1 button[data-all]');
  // From here on the page's time moves only when the test moves it.
  await page.clock.pauseAt(t0 + 60000);
  await page.click('#view h1 button[data-all]');
  const cap = () => page.textContent('#lb-cap');
  assert.equal(await cap(), 'Holiday / Beach · 1 / 4');
  assert.equal(await page.getAttribute('#lb-play', 'aria-pressed'), 'true');
  assert.equal(await page.textContent('#lb-play'), '❚❚');
  await page.clock.runFor(4900);
  assert.equal(await cap(), 'Holiday / Beach · 1 / 4');
  await page.clock.runFor(200);
  assert.equal(await cap(), 'Loose · 2 / 4');
  await page.clock.runFor(10000);
  assert.equal(await cap(), 'Pets / Cat · 4 / 4');
  // Held down: the repeats toggle nothing more, and the focused close button is not pressed.
  await page.keyboard.down(' ');
  for (let k = 0; k < 3; k++) await page.evaluate(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', repeat: true, bubbles: true })));
  await page.keyboard.up(' ');
  assert.equal(await page.isVisible('#lb'), true);
  assert.equal(await page.getAttribute('#lb-play', 'aria-pressed'), 'false');
  assert.equal(await page.textContent('#lb-play'), '▶');
  await page.clock.runFor(11000);
  assert.equal(await cap(), 'Pets / Cat · 4 / 4');
  await page.keyboard.press(' ');
  await page.clock.runFor(5000);
  assert.equal(await cap(), 'Holiday / Beach · 1 / 4', 'wraps around');
  await page.keyboard.press('Escape');
  await page.clock.runFor(6000);
  assert.equal(await page.evaluate(() => slideTimer), 0, 'closing stops the show');
  assert.deepEqual(page.errors, []);
});
