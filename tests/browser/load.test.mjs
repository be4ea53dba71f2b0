// Loading the library: from library.js on a file: page, from the launcher's routes over
// HTTP with scanning, failures and a launcher that stops answering, and bad libraries.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import * as h from './helpers.mjs';

const FAST = 'window.KQ_SPLASH_MIN = 0; window.KQ_LOAD_MS = 40;';
let ctx;
before(async () => { ctx = await h.browser(); });
after(async () => { await ctx.close(); });

const small = h.library([
  { name: 'Alpha', albums: [h.album('First', [h.track('One', 'media/music/Alpha/First/1.mp3', { n: 1, secs: 61 })])] },
  { name: 'Beta', albums: [h.album('Second', [h.track('Two', 'media/music/Beta/Second/2.mp3')])] },
]);
const tileNames = page => page.locator('#home .tile b').allTextContents();

test('over HTTP the page ignores the empty library.js and shows the launcher library', async () => {
  const srv = await h.serve({ library: () => small, state: () => h.idle });
  try {
    const page = await h.open(ctx, srv.url, { init: FAST });
    await page.waitForSelector('#home .tile');
    assert.deepEqual(await tileNames(page), ['Alpha', 'Beta']);
    assert.equal(await page.textContent('#brand'), 'Test stick');
    assert.equal(await page.title(), 'Test stick');
    assert.equal(await page.textContent('#view h1'), 'Test stick');
    assert.ok(srv.hits.includes('/library.js'));
    // Asked for early by app.js, and only then.
    assert.equal(srv.hits.filter(p => p === '/api/library').length, 1);
    await page.waitForSelector('#splash', { state: 'detached', timeout: 2000 });
    assert.deepEqual(page.errors, []);
  } finally { await srv.close(); }
});

test('the first library answer comes through a worker, or on the page itself where no worker can start', async () => {
  const cases = [
    ['a worker', 'window.__workers = 0; const W = window.Worker; window.Worker = function (u) { window.__workers++; return new W(u); };', 1, 1],
    ['no Worker at all', 'delete window.Worker;', 0, 1],
    ['a worker the browser refuses', 'window.Worker = function () { throw new DOMException("refused", "SecurityError"); };', 0, 1],
    // The worker's answer cannot be read there, so the page asks once more itself.
    ['a page without a text decoder', 'delete window.TextDecoder;', 0, 2],
    ['a worker whose script fails to load', 'window.Worker = function () { const w = new EventTarget(); w.postMessage = () => setTimeout(() => w.onerror(new Event("error"))); w.terminate = () => {}; return w; };', 0, 1],
  ];
  for (const [what, init, workers, asks] of cases) {
    const srv = await h.serve({ library: () => small, state: () => h.idle });
    try {
      const page = await h.open(ctx, srv.url, { init: FAST + init });
      await page.waitForSelector('#home .tile');
      assert.deepEqual(await tileNames(page), ['Alpha', 'Beta'], what);
      assert.equal(srv.hits.filter(p => p === '/api/library').length, asks, what);
      if (workers) assert.equal(await page.evaluate(() => window.__workers), workers, what);
      assert.deepEqual(page.errors, [], what);
    } finally { await srv.close(); }
  }
});

test('a file: page reads library.js without any request, and says so when it is missing', async () => {
  const withLib = h.stick({ lib: small });
  const page = await h.open(ctx, h.fileUrl(withLib), { init: FAST });
  const requests = [];
  page.on('request', r => requests.push(r.url()));
  await page.waitForSelector('#home .tile');
  assert.deepEqual(await tileNames(page), ['Alpha', 'Beta']);
  assert.deepEqual(requests.filter(u => u.includes('api/')), []);

  const bare = h.stick();
  const page2 = await h.open(ctx, h.fileUrl(bare), { init: FAST });
  await page2.waitForSelector('#view .status');
  assert.equal(await page2.textContent('#view'), 'No library.js here: pack this stick, or start kestrum.');
  assert.equal(await page2.locator('#view button').count(), 0);
  assert.equal(await page2.locator('#splash').count(), 0);
});

test('while the stick is scanned the page shows the elapsed time and the splash count, then the library', async () => {
  let ready = false;
  const srv = await h.serve({
    library: () => (ready ? small : [503, 'still scanning the stick']),
    state: () => ({ ...h.idle, scanning: !ready, seen: 1234, total: 5000 }),
  });
  try {
    // A long minimum keeps the splash up while it counts.
    const page = await h.open(ctx, srv.url, { init: 'window.KQ_SPLASH_MIN = 60000; window.KQ_LOAD_MS = 40;' });
    await page.waitForFunction(() => document.querySelector('#view').textContent.startsWith('Reading the stick… '));
    assert.match(await page.textContent('#view'), /^Reading the stick… \d+:\d\d\s*A big or slow stick can take a few minutes\.$/);
    await page.waitForFunction(() => document.querySelector('#sp-n').textContent.includes('of'));
    assert.equal(await page.textContent('#sp-n'), 'Reading the stick · 1,234 of 5,000 files');
    assert.equal(await page.evaluate(() => document.querySelector('.sp-bar > i').style.width), '24.7%');
    ready = true;
    await page.waitForSelector('#home .tile');
    assert.deepEqual(await tileNames(page), ['Alpha', 'Beta']);
  } finally { await srv.close(); }
});

test('a failed scan ends loading with its reason after three answers, and Try again loads', async () => {
  let failing = true;
  let asked = 0;
  const srv = await h.serve({
    library: () => { asked++; return failing ? [503, 'could not read the stick: boom'] : small; },
    state: () => h.idle,
  });
  try {
    const page = await h.open(ctx, srv.url, { init: FAST });
    await page.waitForSelector('#view .status button');
    assert.equal(asked, 3);
    assert.equal(await page.locator('#view .status').evaluate(p => p.firstChild.textContent),
      'The library did not load: could not read the stick: boom.');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Try again');
    failing = false;
    await page.click('#view .status button');
    await page.waitForSelector('#home .tile');
  } finally { await srv.close(); }
});

test('a launcher that stops answering ends loading with the not-answering text', async () => {
  // Library requests fail at once; the state never answers in a parseable way.
  const srv = await h.serve({ library: () => [500, ''], state: () => [500, 'not json'] });
  try {
    const page = await h.open(ctx, srv.url, { init: FAST });
    await page.waitForSelector('#view .status button', { timeout: 5000 });
    assert.equal(await page.locator('#view .status').evaluate(p => p.firstChild.textContent),
      'kestrum is not answering: it was stopped or the stick was unplugged. Start it again, then try again.');
  } finally { await srv.close(); }
});

test('a library answer that fails without a reason says the launcher could not be read', async () => {
  const srv = await h.serve({ library: () => [200, 'not json'], state: () => h.idle });
  try {
    const page = await h.open(ctx, srv.url, { init: FAST });
    await page.waitForSelector('#view .status button');
    assert.equal(await page.locator('#view .status').evaluate(p => p.firstChild.textContent),
      'Could not read the library from the launcher.');
  } finally { await srv.close(); }
});

test('accents of three or six hex digits apply in either skin; anything else keeps the skin colour', async () => {
  const cases = [
    ['#0af', 'default', '#0af'], ['#00AAFF', 'quarrow-lintmoss', '#00AAFF'],
    ['red', 'default', '#ff3d7f'], ['#12345', 'default', '#ff3d7f'], ['#1234', 'quarrow-lintmoss', '#e0115f'],
    ['', 'quarrow-lintmoss', '#e0115f'], ['#0af;color:red', 'default', '#ff3d7f'],
  ];
  for (const [accent, style, want] of cases) {
    const page = await h.open(ctx, h.fileUrl(h.stick({ lib: { ...small, accent, style } })), { init: FAST });
    await page.waitForSelector('#home .tile');
    const got = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--acc').trim());
    assert.equal(got, want, `accent ${JSON.stringify(accent)} in ${style}`);
    await page.close();
  }
});

test('the second skin has square corners and the Impact heading font', async () => {
  const page = await h.open(ctx, h.fileUrl(h.stick({ lib: { ...small, style: 'quarrow-lintmoss' } })), { init: FAST });
  await page.waitForSelector('#home .tile');
  const look = await page.evaluate(() => {
    const root = getComputedStyle(document.documentElement);
    return { r: root.getPropertyValue('--r').trim(), head: getComputedStyle(document.querySelector('h1')).fontFamily,
      upper: getComputedStyle(document.querySelector('#brand')).textTransform, bg: root.getPropertyValue('--bg').trim() };
  });
  assert.deepEqual(look, { r: '4px', head: 'Impact, "Arial Narrow Bold", "Helvetica Neue", sans-serif', upper: 'uppercase', bg: '#060606' });
  // Only the exact style name selects it.
  const other = await h.open(ctx, h.fileUrl(h.stick({ lib: { ...small, style: 'Quarrow-Lintmoss' } })), { init: FAST });
  await other.waitForSelector('#home .tile');
  assert.equal(await other.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--r').trim()), '14px');
});

test('bad libraries still show a page: empty and huge names, missing covers, wrong types, no playlists', async () => {
  const huge = 'W'.repeat(20000);
  const bad = {
    name: '', style: 7, accent: null,
    artists: [
      { name: '', albums: [{ name: '', cover: 'media/music/nope/cover.jpg', art: null, tracks: [{ title: '', rel: 'media/music/a.mp3', n: null, secs: null }] }] },
      { name: huge, albums: [{ name: huge, tracks: 'oops' }] },
      { albums: null }, 'not an artist', null,
    ],
    images: 'none', docs: [{ title: null, rel: 'media/docs/x.txt' }],
  };
  const page = await h.open(ctx, h.fileUrl(h.stick({ lib: bad })), { init: FAST });
  await page.waitForSelector('#home .tile');
  assert.equal(await page.locator('#home .tile').count(), 3);
  assert.equal(await page.textContent('#brand'), 'kestrum');
  assert.equal(await page.isHidden('#pll'), true);
  // The missing cover falls back to the placeholder; the huge name stays inside its tile.
  await page.waitForFunction(() => document.querySelectorAll('#home .tile:first-child .ph').length === 1);
  assert.equal(await page.textContent('#home .tile:first-child .ph'), '?');
  const width = await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
  assert.ok(width, 'no sideways scrolling');
  for (const hash of ['#/a/0', '#/a/0/0', '#/a/1', '#/a/2', '#/images', '#/docs', '#/p']) {
    await page.evaluate(x => { location.hash = x; }, hash);
    await page.waitForFunction(() => document.querySelector('#view').textContent.length > 0);
  }
  await page.fill('#q', 'w');
  await page.waitForSelector('[data-sec="artists"]');
  assert.deepEqual(page.errors, []);
});

test('an empty library says how to add music, and the Playlists link shows only with playlists', async () => {
  const page = await h.open(ctx, h.fileUrl(h.stick({ lib: h.library([]) })), { init: FAST });
  await page.waitForSelector('#view .empty');
  assert.equal(await page.textContent('#view'), 'No music or video on this stick yet. Add files under media/music/<artist>/<album>/.');
  assert.equal(await page.isHidden('#pll'), true);
  const withPl = { ...small, playlists: [{ name: 'Road', rels: ['media/music/Alpha/First/1.mp3'] }] };
  const page2 = await h.open(ctx, h.fileUrl(h.stick({ lib: withPl })), { init: FAST });
  await page2.waitForSelector('#home .tile');
  assert.equal(await page2.isVisible('#pll'), true);
  const noList = { ...small };
  delete noList.playlists;
  const page3 = await h.open(ctx, h.fileUrl(h.stick({ lib: noList })), { init: FAST });
  await page3.waitForSelector('#home .tile');
  assert.equal(await page3.isHidden('#pll'), true);
  assert.deepEqual(page3.errors, []);
});

test('the splash holds its minimum time when the library is slow, and skips at once when it is there', async () => {
  let ready = false;
  const srv = await h.serve({ library: async () => { while (!ready) await new Promise(r => setTimeout(r, 20)); return small; }, state: () => h.idle });
  try {
    const page = await h.open(ctx, srv.url, { init: 'window.KQ_SPLASH_MIN = 800; window.KQ_LOAD_MS = 40;' });
    await page.waitForTimeout(250);
    ready = true;
    await page.waitForSelector('#home .tile');
    assert.equal(await page.locator('#splash').count(), 1, 'still standing its minimum time');
    // Watched in the page: on a loaded machine the short fade can pass between two polls.
    await page.evaluate(() => {
      const sp = document.querySelector('#splash');
      window.faded = sp.classList.contains('out');
      new MutationObserver(() => { window.faded ||= sp.classList.contains('out'); }).observe(sp, { attributes: true });
    });
    await page.waitForSelector('#splash', { state: 'detached', timeout: 3000 });
    assert.equal(await page.evaluate(() => window.faded), true, 'faded out before it went');
    // A key skips the splash and does nothing else.
    ready = false;
    const page2 = await h.open(ctx, srv.url, { init: 'window.KQ_SPLASH_MIN = 800; window.KQ_LOAD_MS = 40;' });
    await page2.keyboard.press('/');
    assert.equal(await page2.locator('#splash').count(), 0);
    assert.notEqual(await page2.evaluate(() => document.activeElement.id), 'q');
    ready = true;
  } finally { await srv.close(); }
});

test('with reduced motion the splash never shows and tiles do not lift', async () => {
  const rctx = await h.browser({ reducedMotion: 'reduce' });
  try {
    const srv = await h.serve({ library: async () => { await new Promise(r => setTimeout(r, 300)); return small; }, state: () => h.idle });
    try {
      const page = await h.open(rctx, srv.url, { init: 'window.KQ_SPLASH_MIN = 800;' });
      assert.equal(await page.locator('#splash').count(), 0);
      await page.waitForSelector('#home .tile');
      await page.hover('#home .tile');
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#home .tile')).transform), 'none');
    } finally { await srv.close(); }
  } finally { await rctx.close(); }
});

test('wait overrides: zero or absent keeps the default, except that the splash honours zero', async () => {
  const cases = [
    ['', [1000, 3000, 4000, 700]],
    ['window.KQ_LOAD_MS = 0; window.KQ_IDLE_MS = 0; window.KQ_ERR_SKIP_MS = 0; window.KQ_SPLASH_MIN = 0;', [1000, 3000, 4000, 0]],
    ['window.KQ_LOAD_MS = 25; window.KQ_IDLE_MS = 250; window.KQ_ERR_SKIP_MS = 40; window.KQ_SPLASH_MIN = 5;', [25, 250, 40, 5]],
  ];
  const dir = h.stick({ lib: small });
  for (const [init, want] of cases) {
    const page = await h.open(ctx, h.fileUrl(dir), { init });
    await page.waitForFunction(() => loaded);
    assert.deepEqual(await page.evaluate(() => [LOAD_MS, IDLE_MS, ERR_SKIP_MS, SPLASH_MIN]), want, init || 'none set');
    await page.close();
  }
});

test('without usable storage the page runs on its defaults', async () => {
  const init = FAST + "Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('denied', 'SecurityError'); } });";
  const page = await h.open(ctx, h.fileUrl(h.stick({ lib: small })), { init });
  await page.waitForSelector('#home .tile');
  await page.click('#home .tile');
  await page.waitForSelector('.hero');
  await page.goBack();
  await page.waitForSelector('#home');
  assert.deepEqual(page.errors, []);
});
