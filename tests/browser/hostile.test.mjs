// Names from tags and file names that carry markup, quotes and script breakouts are shown
// as text on every view, over HTTP and from file:, and never run.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import * as h from './helpers.mjs';

const FAST = 'window.KQ_SPLASH_MIN = 0; window.KQ_LOAD_MS = 40;';
const BAD = [
  '<img src=x onerror="window.__kqRan=(window.__kqRan||0)+1">',
  '"><svg onload=window.__kqRan=2>',
  "'><img src=x onerror=window.__kqRan=3>",
  '</script><script>window.__kqRan=4</script>',
  '" autofocus onfocus="window.__kqRan=5" x="',
  "Don't (2001) ') ; background:url(\"x\") /*",
];
const name = (i, what) => BAD[i % BAD.length] + ' ' + what;
const path = (i, tail) => `media/music/${BAD[i % BAD.length]}/${tail}`;

function hostileLibrary() {
  const artists = BAD.map((_, i) => ({
    name: name(i, 'artist'),
    albums: [h.album(name(i + 1, 'album'), [
      h.track(name(i + 2, 'title'), path(i, `${BAD[(i + 3) % BAD.length]}.mp3`), { n: 1, secs: 60, disc: 1 }),
      h.track(name(i + 3, 'film'), path(i, 'v.mp4'), { n: 2, video: true, disc: 2, poster: path(i, `${BAD[i]}.png`) }),
    ], { cover: i % 2 ? path(i, `${BAD[i]}cover.jpg`) : null, art: i % 2 ? null : path(i, `${BAD[i]}.mp3`) })],
  }));
  return h.library(artists, {
    name: BAD[0] + ' stick',
    style: BAD[1],
    accent: '#0af;background:url(x)',
    images: BAD.map((b, i) => ({ title: name(i, 'image'), rel: `media/images/${b}.jpg` })),
    docs: BAD.map((b, i) => ({ title: name(i, 'doc'), rel: `media/docs/${b}.txt` })),
    playlists: BAD.map((b, i) => ({ name: name(i, 'playlist'), rels: [path(i, `${BAD[(i + 3) % BAD.length]}.mp3`), b] })),
  });
}

const VIEWS = ['#/', ...BAD.map((_, i) => '#/a/' + i), '#/a/2/0', '#/images', '#/docs', '#/p',
  '#/p/' + encodeURIComponent(name(0, 'playlist')), '#/d/' + encodeURIComponent(BAD[0] + '.txt'), '#/d/%E0%A4%A'];
const QUERIES = ['img', 'script', 'artist', 'title', 'svg onload', 'don t 2001', 'x'];

// Nothing ran, no element carries an event attribute, and no script or svg was added (the
// page's own icons aside).
async function clean(page, where) {
  const report = await page.evaluate(() => ({
    ran: window.__kqRan,
    handlers: [...document.querySelectorAll('*')].flatMap(el => [...el.attributes].filter(a => /^on/i.test(a.name)).map(a => el.tagName + '[' + a.name + ']')),
    scripts: document.scripts.length,
    svgs: document.querySelectorAll('svg:not(#splash svg):not(#lyx svg):not(#v-fs svg):not(#phone svg):not(#quit svg)').length,
    focus: document.activeElement.tagName,
  }));
  assert.equal(report.ran, undefined, where + ': a planted script ran');
  assert.deepEqual(report.handlers, [], where + ': event attributes in the page');
  assert.equal(report.scripts, 21, where + ': scripts added');
  assert.equal(report.svgs, 0, where + ': markup added');
}

async function everyView(page) {
  for (const hash of VIEWS) {
    await page.evaluate(x => { location.hash = x; }, hash);
    await page.waitForTimeout(30);
    await clean(page, hash);
  }
  await page.evaluate(() => { location.hash = '#/'; });
  for (const q of QUERIES) {
    await page.fill('#q', q);
    await page.waitForFunction(() => !searchTimer);
    // The results past the first screen come after its frame.
    await page.waitForFunction(() => !resting);
    await clean(page, 'search ' + q);
  }
  // Names show as the very text they are.
  await page.fill('#q', '');
  await page.waitForFunction(() => !searchTimer && document.querySelector('#home'));
  assert.deepEqual(await page.locator('#home .tile b').allTextContents(), BAD.map((_, i) => name(i, 'artist')));
  assert.equal(await page.textContent('#brand'), BAD[0] + ' stick');
  assert.equal(await page.title(), BAD[0] + ' stick');
  await page.evaluate(() => { location.hash = '#/a/5'; });
  await page.waitForSelector('.hero-bg');
  assert.equal(await page.textContent('.hero h1'), name(5, 'artist'));
  // The backdrop is one quoted url() of the encoded path, whatever the path holds.
  const bg = await page.$eval('.hero-bg', el => el.style.backgroundImage);
  assert.match(bg, /^url\("[^"]*"\)$/);
  assert.ok(!/['()]/.test(bg.slice(5, -2)), 'quote and parentheses encoded: ' + bg);
  assert.deepEqual(page.errors, []);
}

let ctx;
before(async () => { ctx = await h.browser(); });
after(async () => { await ctx.close(); });

test('hostile names run nothing on any view from file:', async () => {
  const page = await h.open(ctx, h.fileUrl(h.stick({ lib: hostileLibrary() })) + '#/', { init: FAST });
  await page.waitForFunction(() => loaded);
  await everyView(page);
});

test('hostile names run nothing on any view over HTTP', async () => {
  const srv = await h.serve({ library: () => hostileLibrary(), state: () => h.idle });
  try {
    const page = await h.open(ctx, srv.url + '#/', { init: FAST });
    await page.waitForFunction(() => loaded);
    await everyView(page);
    // The launcher's failure text is shown as text too.
    const srv2 = await h.serve({ library: () => [503, BAD[0]], state: () => h.idle });
    try {
      const p2 = await h.open(ctx, srv2.url, { init: FAST });
      await p2.waitForSelector('#view .status button');
      assert.equal(await p2.locator('#view .status').evaluate(p => p.firstChild.textContent), 'The library did not load: ' + BAD[0] + '.');
      await clean(p2, 'failure text');
    } finally { await srv2.close(); }
  } finally { await srv.close(); }
});

test('cover, poster and file URLs encode quotes and parentheses and reach the files', async () => {
  const rel = "media/music/Don't (2001)/A #1 100%/cover's (big).png";
  const lib = h.library([{ name: "Don't (2001)", albums: [h.album("It's (live)", [
    h.track('Clip', "media/video/Don't (2001)/c (1).mp4", { video: true, poster: rel }),
  ], { cover: rel })] }]);
  const srv = await h.serve({ library: () => lib, state: () => h.idle, media: h.stick({ files: { [rel]: h.png([200, 100, 0]) } }) });
  try {
    const page = await h.open(ctx, srv.url + '#/a/0', { init: FAST });
    await page.waitForSelector('.hero-bg');
    await page.waitForFunction(() => document.querySelectorAll("#view img").length >= 3 && [...document.querySelectorAll("#view img")].every(i => i.complete));
    const srcs = await page.evaluate(() => [...document.querySelectorAll("#view img")].map(i => [i.getAttribute('src'), i.naturalWidth]));
    const want = "media/music/Don%27t%20%282001%29/A%20%231%20100%25/cover%27s%20%28big%29.png";
    for (const [src, w] of srcs) { assert.equal(src, want); assert.equal(w, 16); }
    assert.equal(await page.$eval('.hero-bg', el => el.style.backgroundImage), `url("${want}")`);
  } finally { await srv.close(); }
});
