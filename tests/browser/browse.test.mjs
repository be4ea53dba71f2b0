// Browsing: the home grid in batches, routes, the artist page, placeholders, the A–Z bar,
// disc rows and posters, going back to the tile, the last view, and screenshots of both skins.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import * as h from './helpers.mjs';

const FAST = 'window.KQ_SPLASH_MIN = 0; window.KQ_LOAD_MS = 40;';
let ctx;
before(async () => { ctx = await h.browser(); });
after(async () => { await ctx.close(); });

async function openLib(lib, hash = '#/', { files, context = ctx } = {}) {
  const dir = h.stick({ lib, files });
  const page = await h.open(context, h.fileUrl(dir) + hash, { init: FAST });
  await page.waitForFunction(() => typeof loaded !== 'undefined' && loaded);
  return page;
}
const go = (page, hash) => page.evaluate(x => new Promise(res => {
  window.addEventListener('hashchange', () => setTimeout(res, 0), { once: true });
  location.hash = x;
}), hash);
const focused = page => page.evaluate(() => {
  const el = document.activeElement;
  return el.getAttribute('href') || el.dataset.rel || el.id || el.tagName;
});

test('a big home builds 120 tiles, grows as it scrolls, and Back returns to the tile at its height', async () => {
  const page = await openLib(h.bigLibrary(500, 1));
  const count = () => page.locator('#home .tile').count();
  // A screenful comes first, the rest of the batch a frame later.
  await page.waitForFunction(() => document.querySelectorAll('#home .tile').length === 120);
  const first = await page.evaluate(() => { document.getElementById('view').textContent = ''; homeView(); return document.querySelectorAll('#home .tile').length; });
  assert.ok(first > 0 && first < 120, 'tiles drawn at once: ' + first);
  await page.waitForFunction(() => document.querySelectorAll('#home .tile').length === 120);
  await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  await page.waitForFunction(() => document.querySelectorAll('#home .tile').length === 240);
  for (let n = 360; n <= 480; n += 120) {
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await page.waitForFunction(k => document.querySelectorAll('#home .tile').length === k, n);
  }
  const tile = page.locator('#home a[href="#/a/299"]');
  await tile.scrollIntoViewIfNeeded();
  const top = await tile.evaluate(el => el.getBoundingClientRect().top);
  await tile.click();
  await page.waitForSelector('.hero h1');
  assert.equal(await page.textContent('.hero h1'), 'Artist 0299');
  await page.evaluate(() => new Promise(res => { window.addEventListener('hashchange', () => setTimeout(res, 0), { once: true }); history.back(); }));
  await page.waitForSelector('#home');
  assert.ok(await count() >= 300, 'tiles rebuilt up to the artist');
  assert.equal(await focused(page), '#/a/299');
  const after = await page.locator('#home a[href="#/a/299"]').evaluate(el => {
    const t = getComputedStyle(el).transform;
    return el.getBoundingClientRect().top - (t === 'none' ? 0 : new DOMMatrixReadOnly(t).m42);
  });
  assert.ok(Math.abs(after - top) <= 1, `tile back at ${top}, now ${after}`);
  // A header link forgets the tile: home then starts at the top.
  await page.click('#home a[href="#/a/10"]');
  await page.waitForSelector('.hero');
  await page.click('header nav a[href="#/"]');
  await page.waitForSelector('#home');
  assert.equal(await page.evaluate(() => window.scrollY), 0);
});

// Older browsers hand the resize observer an entry whose contentBoxSize is one object, or none.
const OLD_ENTRIES = shape => `window.ResizeObserver = class extends ResizeObserver {
  constructor(cb) {
    super((entries, obs) => cb(entries.map(e => {
      const size = e.contentBoxSize[0];
      return { target: e.target, contentRect: e.contentRect,
        contentBoxSize: ${JSON.stringify(shape)} === 'object' ? { blockSize: size.blockSize, inlineSize: size.inlineSize } : undefined };
    }), obs));
  }
};`;
test('home tiles stand in at the height of a drawn tile where the resize entry has an older shape', async () => {
  for (const shape of ['object', 'none']) {
    const page = await h.open(ctx, h.fileUrl(h.stick({ lib: h.bigLibrary(200, 1) })) + '#/', { init: FAST + OLD_ENTRIES(shape) });
    await page.waitForFunction(() => document.getElementById('home')?.style.getPropertyValue('--tile-h'));
    const [given, drawn] = await page.evaluate(() => {
      const grid = document.getElementById('home'), tile = grid.firstElementChild, cs = getComputedStyle(tile);
      return [parseFloat(grid.style.getPropertyValue('--tile-h')),
        tile.getBoundingClientRect().height - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom)];
    });
    assert.ok(Math.abs(given - drawn) < 0.5, `${shape}: --tile-h ${given}, tile content ${drawn}`);
    assert.deepEqual(page.errors, [], shape);
    await page.close();
  }
});

test('a window with no height yet still builds the home batch', async () => {
  const page = await h.open(ctx, h.fileUrl(h.stick({ lib: h.bigLibrary(200, 1) })) + '#/',
    { init: FAST + "Object.defineProperty(window, 'innerHeight', { get: () => 0 });" });
  await page.waitForFunction(() => document.querySelectorAll('#home .tile').length === 120);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('routes: artist, album landing, out-of-range and trailing text', async () => {
  const lib = h.bigLibrary(10);
  lib.artists = lib.artists.map((a, i) => ({ ...a, albums: [0, 1, 2, 3].map(j => h.album('Album ' + j, [
    h.track('T' + j + 'a', `media/music/${i}/${j}/a.mp3`, { n: 1, secs: 100 }),
    ...Array.from({ length: 11 }, (_, k) => h.track('T' + j + k, `media/music/${i}/${j}/${k}.mp3`, { n: k + 2, secs: 100 }))])) }));
  const page = await openLib(lib);
  const cases = [
    ['#/a/7/2', 'Artist 0007', 'media/music/7/2/a.mp3'],
    ['#/a/3x', 'Artist 0003', null],
    ['#/a/4/1junk', 'Artist 0004', 'media/music/4/1/a.mp3'],
    ['#/a/4/9', 'Artist 0004', null],
    ['#/a/10', null, null],
    ['#/a/', null, null],
    ['#/nowhere', null, null],
  ];
  for (const [hash, artist, row] of cases) {
    await go(page, hash);
    if (artist) assert.equal(await page.textContent('.hero h1'), artist, hash);
    else assert.equal(await page.locator('#home').count(), 1, hash + ' shows home');
    if (row) {
      assert.equal(await focused(page), row, hash);
      const top = await page.evaluate(r => document.querySelector(`li[data-rel="${r}"]`).closest('section').getBoundingClientRect().top, row);
      assert.ok(top >= 0 && top < 120, `${hash} album at the top (${top})`);
    }
  }
});

test('the artist page: counts, total times, numbers, videos and placeholders', async () => {
  const lib = h.library([
    { name: 'Éclair', albums: [
      h.album('Long', [h.track('A', 'media/music/E/L/a.mp3', { n: 2, secs: 3000 }), h.track('B', 'media/music/E/L/b.mp3', { n: 10, secs: 2399 })]),
      h.album('Short', [h.track('C', 'media/music/E/S/c.mp3', { secs: 29 })]),
      h.album('Unknown length', [h.track('D', 'media/music/E/U/d.mp3')]),
      h.album('Clip', [h.track('Film', 'media/video/E/f.mp4', { n: 1, secs: 95, video: true })]),
    ] },
  ]);
  const page = await openLib(lib, '#/a/0');
  assert.equal(await page.textContent('.hero .sub'), '4 albums · 5 tracks');
  const heads = await page.locator('section.album small').allTextContents();
  assert.deepEqual(heads, ['2 tracks · 1 h 30 min', '1 track · <1 min', '1 track', '1 track · 2 min']);
  const rows = await page.locator('li.row').evaluateAll(rs => rs.map(r => [...r.children].map(c => c.textContent)));
  assert.deepEqual(rows.map(r => [r[0], r[1], r.at(-1)]), [['2', 'A', '50:00'], ['10', 'B', '39:59'], ['·', 'C', '0:29'], ['·', 'D', ''], ['1', 'Film 🎬', '1:35']]);
  // Placeholders: the first character on the name's hue gradient.
  const ph = await page.locator('.hero .ph').evaluate(el => [el.textContent, el.style.background]);
  assert.equal(ph[0], 'É');
  let hue = 0;
  for (const ch of 'Éclair') hue = (hue * 31 + ch.codePointAt(0)) % 4294967296;
  hue %= 360;
  assert.match(ph[1], new RegExp(`hsl\\(${hue}, 70%, 35%\\)|rgb`));
  assert.deepEqual(page.errors, []);
});

test('the A–Z bar files accented and digit names, links to the first artist, and needs 20 artists', async () => {
  const names = ['Émile', 'Eagles', '2Pac', '!!!', 'Zed', ...Array.from({ length: 200 }, (_, i) => 'M' + String(i).padStart(3, '0'))];
  const lib = h.library(names.map(n => ({ name: n, albums: [h.album('A', [h.track('t', 'media/music/' + n + '/t.mp3')])] })));
  const page = await openLib(lib);
  const links = await page.locator('nav.az a').evaluateAll(as => as.map(a => [a.textContent, a.getAttribute('href')]));
  assert.deepEqual(links, [['E', '#/a/0'], ['#', '#/a/2'], ['Z', '#/a/4'], ['M', '#/a/5']]);
  assert.equal(await page.getAttribute('nav.az', 'aria-label'), 'Jump to letter');
  // Jumping to a letter past the built tiles builds them and centres the tile.
  const lib2 = h.library([...names.slice(0, 5), ...Array.from({ length: 300 }, (_, i) => 'M' + i), 'Omega', ...Array.from({ length: 50 }, (_, i) => 'P' + i)].map(n => ({ name: n, albums: [] })));
  const page2 = await openLib(lib2);
  await page2.click('nav.az a:text-is("O")');
  assert.equal(await focused(page2), '#/a/305');
  const mid = await page2.locator('#home a[href="#/a/305"]').evaluate(el => { const r = el.getBoundingClientRect(); return Math.abs(r.top + r.height / 2 - innerHeight / 2); });
  assert.ok(mid < 40, 'tile near the middle');
  assert.equal(page2.url().endsWith('#/'), true, 'a plain click stays on home');

  const few = await openLib(h.bigLibrary(19));
  assert.equal(await few.locator('nav.az').count(), 0);
});

test('disc rows mark disc changes in multi-disc lists only; video rows and the video element get their poster', async () => {
  const lib = h.library([{ name: 'A', albums: [
    h.album('Two discs', [h.track('a', 'media/music/A/1.mp3', { n: 1 }), h.track('b', 'media/music/A/2.mp3', { n: 2, disc: 1 }),
      h.track('c', 'media/music/A/3.mp3', { n: 1, disc: 2 })]),
    h.album('One disc', [h.track('d', 'media/music/A/4.mp3', { disc: 3 }), h.track('e', 'media/music/A/5.mp3', { disc: 3 })]),
    h.album('Films', [h.track('f', 'media/video/A/f.mp4', { video: true, poster: 'media/video/A/f.png' }),
      h.track('g', 'media/video/A/g.mp4', { video: true, poster: 'media/video/A/missing.png' }), h.track('h', 'media/video/A/h.mp4', { video: true })]),
  ] }]);
  const page = await openLib(lib, '#/a/0', { files: { 'media/video/A/f.png': h.png([10, 200, 90]) } });
  await page.waitForFunction(() => document.querySelectorAll('li.disc').length === 2);
  const lists = await page.locator('ol.tracks').evaluateAll(ls => ls.map(l => [...l.children].map(li => li.className === 'disc' ? li.textContent : li.dataset.rel.split('/').pop())));
  assert.deepEqual(lists[0], ['Disc 1', '1.mp3', '2.mp3', 'Disc 2', '3.mp3']);
  assert.deepEqual(lists[1], ['4.mp3', '5.mp3']);
  const disc = page.locator('li.disc').first();
  assert.equal(await disc.getAttribute('aria-hidden'), 'true');
  assert.equal(await disc.getAttribute('tabindex'), null);
  await page.waitForFunction(() => document.querySelectorAll('img.poster').length === 1 &&
    document.querySelector('img.poster').complete, null, { timeout: 3000 });
  assert.equal(await page.locator('li[data-rel="media/video/A/f.mp4"] .n + img.poster').count(), 1);
  // The playing video shows its own poster until its first frame, and one without shows none.
  const poster = () => page.evaluate(() => document.getElementById('video').getAttribute('poster'));
  await page.click('li[data-rel="media/video/A/f.mp4"]');
  await page.waitForFunction(() => document.getElementById('video').getAttribute('poster'));
  assert.equal(await poster(), 'media/video/A/f.png');
  await page.keyboard.press('n');
  await page.waitForFunction(() => /missing/.test(document.getElementById('video').getAttribute('poster')));
  await page.keyboard.press('n');
  await page.waitForFunction(() => queue[at].title === 'h' && !document.getElementById('video').hasAttribute('poster'));
});

test('the last artist, album, images or docs view comes back; other or malformed values do not', async () => {
  const lib = h.bigLibrary(5);
  const dir = h.stick({ lib });
  const cases = [
    ['"#/a/3"', 'Artist 0003'], ['"#/a/2/0"', 'Artist 0002'], ['"#/images"', 'images'],
    ['"#/p"', 'home'], ['"#/a/1/x"', 'home'], ['3', 'home'], ['{"h":"#/a/1"}', 'home'], ['not json', 'home'],
  ];
  for (const [value, want] of cases) {
    const page = await h.open(ctx, h.fileUrl(dir), { init: FAST + `try { localStorage.setItem('kq-view', ${JSON.stringify(value)}); } catch {}` });
    await page.waitForFunction(() => loaded);
    const got = await page.evaluate(() => document.querySelector('.hero h1')?.textContent ||
      (document.querySelector('#home') ? 'home' : location.hash.slice(2)));
    assert.equal(got, want, `kq-view ${value}`);
    await page.close();
  }
  // Every hash change is stored.
  const page = await h.open(ctx, h.fileUrl(dir) + '#/', { init: FAST });
  await page.waitForFunction(() => loaded);
  await go(page, '#/a/4');
  assert.equal(await page.evaluate(() => localStorage.getItem('kq-view')), '"#/a/4"');
});

test('the playing track is marked on every row that shows it', async () => {
  const page = await openLib(h.bigLibrary(3), '#/a/1');
  await page.evaluate(() => { queue = [lib.artists[1].albums[0].tracks[1]]; at = 0; render(); });
  assert.deepEqual(await page.locator('li.row.on').evaluateAll(rs => rs.map(r => r.dataset.rel)), ['media/music/Artist 0001/Album/1.mp3']);
});

test('screenshots of the home grid and an album page in both skins, and the phone layout', async () => {
  const colours = [[220, 60, 90], [40, 120, 220], [240, 180, 40], [90, 200, 120], [160, 80, 220], [30, 30, 30]];
  const names = ['Aurora Lane', 'Björk', "Don't (2001)", 'Echo & the Hills', 'Marlow', 'Nightjar', 'Quiet Rooms', 'Sol', 'Ulla', 'Zephyr'];
  const files = {};
  const artists = names.map((name, i) => {
    const cover = i < colours.length ? `media/music/${name}/Album/cover.png` : null;
    if (cover) files[cover] = h.png(colours[i]);
    return { name, albums: [h.album(i === 1 ? 'Debut' : 'Album ' + (i + 1), Array.from({ length: 6 }, (_, t) =>
      h.track(['Intro', 'Human Behaviour', 'Crying', 'Venus as a Boy', 'There’s More to Life', 'Like Someone'][t],
        `media/music/${name}/Album/${t + 1}.mp3`, { n: t + 1, secs: 180 + t * 17 })), { cover })] };
  });
  for (const style of ['default', 'quarrow-lintmoss']) {
    const page = await openLib(h.library(artists, { name: 'Summer stick', style }), '#/', { files });
    await page.waitForFunction(() => [...document.images].every(i => i.complete));
    await h.shot(page, `home-${style}`);
    await go(page, '#/a/1/0');
    await page.waitForFunction(() => [...document.images].every(i => i.complete));
    await h.shot(page, `album-${style}`);
    await page.close();
  }
  const phone = await h.browser({ viewport: { width: 390, height: 800 } });
  try {
    const page = await openLib(h.library(artists, { name: 'Summer stick' }), '#/', { files, context: phone });
    const cols = await page.evaluate(() => getComputedStyle(document.querySelector('#home')).gridTemplateColumns.split(' ').length);
    assert.equal(cols, 2);
    const seek = await page.evaluate(() => {
      const s = document.querySelector('#d-seek').getBoundingClientRect(), bar = document.querySelector('#bar').getBoundingClientRect();
      return { top: s.top - bar.top, h: s.height, w: s.width, vol: getComputedStyle(document.querySelector('#d-vol')).display };
    });
    // The strip straddles the dock's top edge (its border counts in the dock's box).
    assert.ok(seek.top <= -20 && seek.top >= -23, `seek strip at ${seek.top}`);
    assert.deepEqual({ h: seek.h, w: seek.w, vol: seek.vol }, { h: 44, w: 390, vol: 'none' });
    await h.shot(page, 'home-phone');
  } finally { await phone.close(); }
});
