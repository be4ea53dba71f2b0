// The page's look where it went wrong on first use: the phone's header and dock, touch targets,
// landing on an album under the sticky header, text on the accent, the second skin without
// :has(), and playlist counts on the first draw of home.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './helpers.mjs';

const FAST = 'window.KQ_SPLASH_MIN = 0; window.KQ_LOAD_MS = 40;';
const PHONE = { width: 360, height: 640 };
let ctx;
before(async () => { ctx = await h.browser(); });
after(async () => { await ctx.close(); });

function sample(more = {}) {
  const artists = Array.from({ length: 24 }, (_, i) => ({
    name: String.fromCharCode(65 + i) + ' artist',
    albums: [0, 1, 2].map(j => h.album('Album ' + j, Array.from({ length: 8 }, (_, k) =>
      h.track('Song ' + k, `media/music/${i}/${j}/${k}.wav`, { n: k + 1, secs: 120 })))),
  }));
  return h.library(artists, { name: 'A rather long stick name', playlists: [{ name: 'Road', rels: ['media/music/0/0/0.wav', 'media/music/1/0/1.wav'] }], ...more });
}
async function openLib(lib, hash, size) {
  const page = await h.open(ctx, h.fileUrl(h.stick({ lib, files: { 'media/music/0/0/0.wav': h.wav(30) } })) + hash, { init: FAST });
  if (size) await page.setViewportSize(size);
  await page.waitForFunction(() => loaded);
  return page;
}

// Every visible control smaller than 44 × 44 px (rows and sliders: their height).
const smallTargets = page => page.evaluate(() => {
  const out = [];
  for (const el of document.querySelectorAll('a, button, input, [role="slider"], li.row, [tabindex="0"]')) {
    const r = el.getBoundingClientRect();
    if (!r.width || !r.height || el.closest('[hidden]') || getComputedStyle(el).visibility === 'hidden') continue;
    const wide = el.matches('li.row, [role="slider"], input, .tile, #now');
    if (r.height < 44 || (!wide && r.width < 44)) out.push((el.id || el.className || el.tagName) + ' ' + Math.round(r.width) + '×' + Math.round(r.height));
  }
  return out;
});

test('on a phone the header and dock take at most a third of the height, and every target is 44 px', async () => {
  const page = await openLib(sample(), '#/', PHONE);
  const chrome = () => page.evaluate(() => document.querySelector('header').offsetHeight + document.getElementById('bar').offsetHeight);
  assert.ok(await chrome() <= 640 / 3, 'nothing playing: ' + await chrome() + ' px');
  assert.deepEqual(await smallTargets(page), []);
  await h.shot(page, 'phone-home');
  await page.click('#home .tile >> nth=0');
  await page.waitForSelector('.hero');
  await page.click('section.album li.row >> nth=0');
  await page.waitForFunction(() => document.getElementById('audio').currentTime > 0.2);
  assert.ok(await chrome() <= 640 / 3, 'playing: ' + await chrome() + ' px');
  assert.deepEqual(await smallTargets(page), []);
  // The brand shares its row with the search box only, and is not cut while it fits.
  const brand = await page.evaluate(() => { const b = document.getElementById('brand'); return [b.scrollWidth, b.clientWidth]; });
  assert.ok(brand[1] >= 150, 'the brand keeps the row beside the search box: ' + brand);
  await h.shot(page, 'phone-playing');
  await page.click('#upn');
  assert.deepEqual(await smallTargets(page), []);
  await h.shot(page, 'phone-upnext');
  await page.close();
});

test('Tab and Shift+Tab through a long docs list keep every focused row between header and dock', async () => {
  const docs = Array.from({ length: 30 }, (_, k) => ({ title: 'Doc ' + k, rel: 'media/docs/Doc ' + k + '.txt' }));
  const page = await openLib(sample({ docs }), '#/docs', PHONE);
  await page.waitForSelector('#view ul.docs a');
  await page.focus('#view ul.docs a >> nth=0');
  const where = () => page.evaluate(() => {
    const el = document.activeElement, r = el.getBoundingClientRect();
    const top = document.querySelector('header').getBoundingClientRect().bottom, bottom = document.getElementById('bar').getBoundingClientRect().top;
    return { doc: !!el.closest('ul.docs'), text: el.textContent, inside: r.top >= top && r.bottom <= bottom };
  });
  const seen = [];
  for (const key of [...Array(29).fill('Tab'), ...Array(29).fill('Shift+Tab')]) {
    await page.keyboard.press(key);
    const w = await where();
    assert.ok(w.doc, key + ' left the list at ' + w.text);
    if (!w.inside) seen.push(key + ' ' + w.text);
  }
  assert.deepEqual(seen, [], 'focused rows outside the visible band');
  assert.match((await where()).text, /^Doc 0/);
});

test('on the launcher\'s own computer in a narrow window, Share and Quit keep the header to two rows', async t => {
  const srv = await h.serve({ library: () => sample(), state: () => h.idle });
  t.after(srv.close);
  const page = await h.open(ctx, srv.url + '#/', { init: FAST });
  t.after(() => page.close());
  await page.setViewportSize(PHONE);
  await page.waitForSelector('#home .tile');
  assert.equal(await page.isVisible('#phone'), true);
  assert.equal(await page.isVisible('#quit'), true);
  const chrome = await page.evaluate(() => document.querySelector('header').offsetHeight + document.getElementById('bar').offsetHeight);
  assert.ok(chrome <= 640 / 3, 'header and dock take ' + chrome + ' px');
  assert.deepEqual(await smallTargets(page), []);
  assert.equal(await page.evaluate(() => document.getElementById('phone').textContent), 'Share with a phone');
  await h.shot(page, 'phone-launcher-header');
});

test('the shortcut list fits 1280 × 800 whole, and scrolls by keyboard where it cannot', async () => {
  const page = await openLib(sample(), '#/');
  // Shown: inside the window and not clipped by a scrolling box, so it is what the point hits.
  const SHOWN = () => {
    const row = document.querySelector('#keys tr:last-child'), r = row.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= innerHeight && row.contains(document.elementFromPoint(r.left + 8, (r.top + r.bottom) / 2));
  };
  await page.keyboard.press('?');
  assert.equal(await page.textContent('#keys tr:last-child'), '?This list');
  assert.equal(await page.evaluate(SHOWN), true, 'the last row shows at 1280 × 800');
  await page.keyboard.press('Escape');
  await page.setViewportSize(PHONE);
  await page.keyboard.press('?');
  assert.equal(await page.evaluate(SHOWN), false);
  await page.keyboard.press('End');
  await page.waitForFunction(SHOWN);
  await page.close();
});

test('the full-screen buttons draw their icon instead of a symbol that fonts may lack', async () => {
  const page = await openLib(sample(), '#/');
  await page.keyboard.press('l');
  const got = await page.evaluate(() => ['lyx', 'v-fs'].map(id => {
    const b = document.getElementById(id), svg = b.querySelector('svg');
    return [id, b.textContent.trim(), !!svg && svg.getAttribute('aria-hidden')];
  }));
  assert.deepEqual(got, [['lyx', '', 'true'], ['v-fs', '', 'true']]);
  const box = await page.locator('#lyx svg').boundingBox();
  assert.ok(box.width >= 12 && box.height >= 12, JSON.stringify(box));
  await page.close();
});

test('landing on an album by its route shows its cover, title and Play below the sticky header', async () => {
  for (const size of [PHONE, { width: 1280, height: 800 }]) {
    const page = await openLib(sample(), '#/a/5/2', size);
    await page.evaluate(() => new Promise(res => { window.addEventListener('hashchange', () => setTimeout(res, 50), { once: true }); location.hash = '#/a/6/2'; }));
    const [head, sec, play] = await page.evaluate(() => [document.querySelector('header').getBoundingClientRect().bottom,
      document.querySelector('section.album[data-b="2"] .al-head').getBoundingClientRect().top,
      document.querySelector('section.album[data-b="2"] button.play').getBoundingClientRect().top]);
    assert.ok(sec >= head && play >= head, `${size.width}px: header ends at ${head}, album at ${sec}, Play at ${play}`);
    if (size === PHONE) await h.shot(page, 'phone-album');
    await page.close();
  }
});

const contrast = (a, b) => { const [x, y] = [a, b].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
test('text on the accent reaches 4.5:1 for any accent, in both skins', async () => {
  for (const [style, accent] of [['default', ''], ['default', '#ffe14d'], ['quarrow-lintmoss', ''], ['default', '#123'], ['quarrow-lintmoss', '#7fffd4'], ['default', '#777777']]) {
    const page = await openLib(sample({ style, accent }), '#/a/0');
    const [bg, fg] = await page.evaluate(() => {
      const b = getComputedStyle(document.querySelector('.hero button.play'));
      const rgb = s => s.match(/\d+/g).slice(0, 3).map(Number);
      return [luminance(rgb(b.backgroundColor)), luminance(rgb(b.color))];
    });
    assert.ok(contrast(bg, fg) >= 4.5, `${style} ${accent || 'own accent'}: ${contrast(bg, fg).toFixed(2)}:1`);
    await page.close();
  }
});

test('the second skin is set on the root element, so it needs no :has()', async () => {
  const page = await openLib(sample({ style: 'quarrow-lintmoss' }), '#/');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.style), 'quarrow-lintmoss');
  const css = ['app.css', 'dock.css', 'vctl.css', 'splash.css'].map(f => fs.readFileSync(path.join(h.PAGE_DIR, f), 'utf8')).join('\n');
  assert.doesNotMatch(css, /:has\(/);
  const vars = await page.evaluate(() => { const s = getComputedStyle(document.documentElement); return [s.getPropertyValue('--r').trim(), s.getPropertyValue('--acc').trim()]; });
  assert.deepEqual(vars, ['4px', '#e0115f']);
  await page.close();
});

test('home playlist tiles count their tracks on the first draw', async () => {
  const page = await openLib(sample(), '#/');
  await page.waitForSelector('#view .tile[href^="#/p/"]');
  assert.equal(await page.textContent('#view .tile[href^="#/p/"] small'), '2 tracks');
  await page.close();
});
