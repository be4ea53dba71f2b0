// Search as you type: folding, word order, spellings, ranking, sections cut with Show more,
// and the keys of the search box.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import * as h from './helpers.mjs';

const FAST = 'window.KQ_SPLASH_MIN = 0; window.KQ_LOAD_MS = 40;';
let ctx, page;

const lib = h.library([
  { name: 'AC/DC', albums: [h.album('Back in Black', [h.track('Hells Bells', 'media/music/acdc/1.mp3', { n: 1 }), h.track('Shoot to Thrill', 'media/music/acdc/2.mp3', { n: 2 })])] },
  { name: 'Café Tacvba', albums: [h.album('Re', [h.track('Café de la Straße', 'media/music/cafe/1.mp3'), h.track('Ørsted Æther', 'media/music/cafe/2.mp3')])] },
  { name: '!!!', albums: [h.album('Louden Up Now', [h.track('Me and Giuliani', 'media/music/chk/1.mp3')])] },
  { name: 'Sun Ra', albums: [h.album('Sun Song', [h.track('Sunset', 'media/music/sunra/1.mp3')]), h.album('Lanquidity', [h.track('Where Pathways Meet', 'media/music/sunra/2.mp3')])] },
  { name: 'Moonface', albums: [h.album('Dawn Sun', [h.track('Rising', 'media/music/moon/1.mp3')])] },
  { name: 'Bulk', albums: [h.album('Many', Array.from({ length: 212 }, (_, i) => h.track('Zonk ' + i, 'media/music/bulk/' + i + '.mp3', { n: i + 1 })))] },
], {
  name: 'Search stick',
  images: [{ title: 'Sunrise over sea', rel: 'media/images/sun.jpg' }],
  docs: [{ title: 'Sun manual', rel: 'media/docs/sun.txt' }],
  playlists: [{ name: 'Sunday mix', rels: ['media/music/sunra/1.mp3'] }],
});

before(async () => {
  ctx = await h.browser();
  page = await h.open(ctx, h.fileUrl(h.stick({ lib })) + '#/', { init: FAST });
  await page.waitForFunction(() => loaded);
});
after(async () => { await ctx.close(); });

// Types a query and waits for the drawn results.
async function query(q) {
  await page.fill('#q', q);
  await page.waitForFunction(want => document.querySelector('#q').value === want && !searchTimer, q);
  // The results past the first screen come after its frame.
  await page.waitForFunction(() => !resting);
  return page.evaluate(() => {
    const out = {};
    for (const sec of document.querySelectorAll('#view [data-sec]')) {
      out[sec.dataset.sec] = [...sec.querySelectorAll('.grid > * > b, li.row .t, ul.docs a')].map(e => e.firstChild.textContent.trim());
    }
    if (document.querySelector('#view .empty')) out.none = document.querySelector('#view .empty').textContent;
    return out;
  });
}

test('search forgives case, accents, special letters, punctuation and word order', async () => {
  const cases = [
    ['cafe', { artists: ['Café Tacvba'], tracks: ['Café de la Straße'] }],
    ['STRASSE', { artists: ['Café Tacvba'], tracks: ['Café de la Straße'] }],
    ['orsted aether', { artists: ['Café Tacvba'], tracks: ['Ørsted Æther'] }],
    ['straße café', { artists: ['Café Tacvba'], tracks: ['Café de la Straße'] }],
    ['bells hells', { artists: ['AC/DC'], tracks: ['Hells Bells'] }],
    ['black ac dc', { albums: ['Back in Black'], artists: ['AC/DC'] }],
    ['ac dc', { artists: ['AC/DC'] }],
    ['acdc', { artists: ['AC/DC'] }],
    ['!!!', { artists: ['!!!'] }],
    ['giuliani', { artists: ['!!!'], tracks: ['Me and Giuliani'] }],
    ['nothing like this', { none: 'No matches.' }],
  ];
  for (const [q, want] of cases) {
    const got = await query(q);
    for (const k of Object.keys(got)) if (!(k in want)) delete got[k];
    assert.deepEqual(got, want, q);
  }
});

test('an artist name alone lists the artist and albums named by the query, not all its tracks; best ranks first', async () => {
  const got = await query('sun');
  // Own-name starts first, then word starts, then anywhere; albums and tracks by their own names only.
  assert.deepEqual(got.albums, ['Sun Song', 'Dawn Sun']);
  assert.deepEqual(got.tracks, ['Sunset']);
  assert.deepEqual(got.artists, ['Sun Ra', 'Moonface']);
  assert.deepEqual(got.playlists, ['Sunday mix']);
  assert.deepEqual(got.images, ['Sunrise over sea']);
  assert.deepEqual(got.docs, ['Sun manual']);
  const order = await page.locator('#view [data-sec]').evaluateAll(s => s.map(x => x.dataset.sec));
  assert.deepEqual(order, ['artists', 'albums', 'tracks', 'playlists', 'images', 'docs']);
  assert.equal(await page.textContent('#view h1'), 'Search stick');
  // Track rows name the artist and album.
  assert.equal(await page.textContent('[data-sec="tracks"] li.row small'), 'Sun Ra — Sun Song');
});

test('a long section shows 30 with Show more; a click shows 120 more and focuses the 31st', async () => {
  await query('zonk');
  assert.equal(await page.locator('[data-sec="tracks"] li.row').count(), 30);
  assert.equal(await page.textContent('[data-sec="tracks"] .more'), '30 of 212 tracks Show more');
  await page.click('[data-sec="tracks"] .more button');
  assert.equal(await page.locator('[data-sec="tracks"] li.row').count(), 150);
  assert.equal(await page.textContent('[data-sec="tracks"] .more'), '150 of 212 tracks Show more');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.rel), 'media/music/bulk/30.mp3');
  // A new query draws a screenful at once and the rest of its rows a frame later, in order.
  const first = await page.evaluate(() => {
    document.querySelector('#q').value = 'zonk';
    shownFor = null;
    render();
    return document.querySelectorAll('[data-sec="tracks"] li.row').length;
  });
  assert.ok(first > 0 && first < 30, 'rows drawn at once: ' + first);
  await page.waitForFunction(() => document.querySelectorAll('[data-sec="tracks"] li.row').length === 30);
  assert.deepEqual(await page.$$eval('[data-sec="tracks"] li.row', rs => rs.map(r => r.dataset.rel)),
    Array.from({ length: 30 }, (_, i) => 'media/music/bulk/' + i + '.mp3'));
  // A new query starts the counts again.
  await query('zonk 1');
  assert.equal(await page.locator('[data-sec="tracks"] li.row').count(), 30);
});

test('keys: Enter runs at once, Escape clears then leaves, Arrow Down enters the results, / focuses', async () => {
  await query('');
  await page.evaluate(() => { location.hash = '#/a/0'; });
  await page.waitForSelector('.hero');
  await page.click('#q');
  await page.keyboard.type('hells');
  await page.keyboard.press('Enter');
  // No wait: Enter ran the pending search and the route went home.
  assert.equal(await page.evaluate(() => location.hash), '#/');
  await page.waitForSelector('[data-sec="tracks"]');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'q');
  await page.keyboard.press('Escape');
  assert.equal(await page.inputValue('#q'), '');
  await page.waitForSelector('#home');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'view');

  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'q');
  await page.keyboard.type('sunset');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('href')), '#/a/3');

  // With a modifier held "/" is the browser's, not the page's.
  await page.locator('#view').focus();
  await page.keyboard.press('Control+/');
  await page.keyboard.press('Alt+/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'view');
});

test('a hash change cancels a pending search, so an opened result stays open', async () => {
  await page.fill('#q', 'zonk');
  await page.waitForFunction(() => !searchTimer);
  await page.fill('#q', 'zonk 2');
  await page.evaluate(() => { location.hash = '#/a/5/0'; });
  await page.waitForTimeout(250);
  assert.equal(await page.evaluate(() => location.hash), '#/a/5/0');
  assert.equal(await page.textContent('.hero h1'), 'Bulk');
  await page.fill('#q', '');
});

test('typing on gives the same results as the same query typed afresh', async () => {
  const typed = ['sun s', 'sun song', 'cafe str', 'a', 'ac d', 'ac dc back', 'zonk 1', 'zonk 12', 'zonk 129', '!!', '!!!', 'me giu'];
  const got = await page.evaluate(texts => {
    const out = [];
    for (const text of texts) {
      for (let k = 1; k <= text.length; k++) {
        const q = text.slice(0, k);
        shownFor = null;
        const typedOn = results(q);
        lastHits = null;
        shownFor = null;
        out.push([q, typedOn === results(q)]);
      }
      lastHits = null;
    }
    return out.filter(([, same]) => !same).map(([q]) => q);
  }, typed);
  assert.deepEqual(got, []);
});

test('short queries answered from the letter tables and marks match a full ranking, however far shown', async () => {
  // Names with accents, special letters, punctuation, digits and other scripts; a few letters
  // start no names at all, so that some lists have fewer best matches than are drawn.
  const parts = ['Ámbar', 'émile', 'Øre', 'straße', 'Æon', 'naïve', 'AC/DC', 'zeal', 'Quill', 'ωmega', '東京', 'x-ray', 'Blue', 'm83', 'ñu', 'Ḱel'];
  const name = (i, k) => parts[i % parts.length] + ' ' + (i % 10) + ' ' + parts[(i * 7 + k) % parts.length];
  const artists = Array.from({ length: 120 }, (_, a) => ({
    name: name(a, 1),
    albums: Array.from({ length: 3 }, (_, b) => h.album(name(a + b, 3), Array.from({ length: 6 }, (_, t) =>
      h.track(name(a * 5 + b + t, t), `media/music/${a}/${b}/${t}.mp3`, { n: t + 1 })))),
  }));
  const big = await h.open(ctx, h.fileUrl(h.stick({ lib: h.library(artists) })) + '#/', { init: FAST });
  await big.waitForFunction(() => typeof letters !== 'undefined' && letters && letters.ix === index && letters.tracks.at === index.tracks.length);
  const letterQs = [...new Set([...'abcdefghijklmnopqrstuvwxyz0123456789ñøæœßωé東-/'])];
  const longer = ['am', 'em', 'ør', 'ss', 'ae', 'ac', 'x-', '東京', 'mb', 'ze', 'qui', 'str', 'nai', 'ωme', 'el 3', 'e z'];
  const differ = await big.evaluate(qs => {
    const draw = (q, far) => {
      lastHits = null;
      shownFor = far ? q : null;
      shown = far ? { artists: 400, albums: 400, tracks: 400 } : {};
      return results(q);
    };
    const all = qs.flatMap(q => [[q, false], [q, true]]);
    const fast = all.map(([q, far]) => draw(q, far));
    // The full ranking: no letter tables, and marks that rule nothing out.
    letters = null;
    for (const list of Object.values(index)) for (const e of list) { e.m = -1; if (e.c) e.c.m = -1; }
    return all.filter(([q, far], k) => draw(q, far) !== fast[k]).map(([q, far]) => q + (far ? ' (far)' : ''));
  }, [...letterQs, ...longer]);
  assert.deepEqual(differ, []);
  await big.close();
});
