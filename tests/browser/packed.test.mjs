// A source made by the manager from real media, packed, and opened three ways: its
// index.html from file: with no launcher, its own start script over HTTP, and a folder
// stick written from it by plan and apply, opened from file: again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as h from './helpers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const MEDIA = path.resolve(here, '../../crates/kestrum-manager/tests/data/pack/media');
const FAST = 'window.KQ_SPLASH_MIN = 0; window.KQ_LOAD_MS = 100;';
const PAGE_FILES = ['index.html', 'app.css', 'dock.css', 'vctl.css', 'splash.css', 'app.js', 'search.js', 'nav.js',
  'player.js', 'dock.js', 'vctl.js', 'lyrics.js', 'posters.js', 'np.js', 'chapters.js', 'playlists.js', 'favs.js',
  'queue.js', 'spots.js', 'slides.js', 'epub.js', 'docs.js', 'errors.js', 'splash.js', 'load.js'];
const SONG_PNG = 'cache/covers/embedded/music/Band/Album/01 Song.mp3.png';
const TRIP_JPG = 'cache/covers/embedded/video/Film/Trip/Trip.mkv.jpg';
const PACKED = ['launcher/kestrum-launcher', 'launcher/THIRD-PARTY.txt', 'launcher/VERSION.txt', 'START HERE.txt',
  'Start (Linux).sh', 'Start (Windows).cmd', 'cache/index.tsv', SONG_PNG, TRIP_JPG, ...PAGE_FILES, 'library.js'];
const TRIP = 'media/video/Film/Trip/Trip.mkv';
// Fixture files again under names that URLs, HTML and file: paths all treat specially, and a
// video of unknown length whose chapters come from a CUE sheet.
const CUE = 'FILE "Raw.mkv" BINARY\r\n  TRACK 01 AUDIO\r\n    TITLE "Start"\r\n    INDEX 01 00:00:00\r\n' +
  '  TRACK 02 AUDIO\r\n    TITLE "Later"\r\n    INDEX 01 01:30:37\r\n';
const ODD = {
  "media/music/Don't (2001) #1 100%/Über & <b>/01 Song?.mp3": 'music/Band/Album/01 Song.mp3',
  "media/music/Don't (2001) #1 100%/Über & <b>/01 Song?.lrc": 'music/Band/Album/01 Song.lrc',
  'media/music/Don\'t (2001) #1 100%/Über & <b>/02 "Say" it\tnow\n.mp3': 'music/Band/Album/02 Other.mp3',
  'media/video/Film/Trip #2/Trip %41.mkv': 'video/Film/Trip/Trip.mkv',
  'media/video/Film/Trip #2/Trip %41.en.srt': 'video/Film/Trip/Trip.en.srt',
  // Byte-order marks and carriage returns, a name without a language, and WebVTT as it is.
  'media/video/Film/Trip #2/Trip %41.srt': Buffer.from('\ufeff1\r\n00:00:01,000 --> 00:00:02,500\r\nNo tongue\r\n'),
  'media/video/Film/Trip #2/Trip %41.de.vtt': Buffer.from('\ufeffWEBVTT\r\n\r\n00:01.000 --> 00:02.000\r\nHallo\r\n'),
  'media/video/Film/Raw/Raw.mkv': Buffer.alloc(64),
  'media/music/Road trip #1 & <i>.m3u8': Buffer.from("#EXTM3U\nDon't (2001) #1 100%/Über & <b>/01 Song?.mp3\r\n../video/Film/Trip #2/Trip %41.mkv\n"),
  'media/video/Film/Raw/Raw.cue': Buffer.from(CUE),
};

let top, src, odd, made, packed, oddPacked, ctx;
before(async () => {
  ctx = await h.browser({ fileAccess: false });
  if (!h.managerPath() || !h.launcherPath()) return;
  top = h.tmpdir('kq-packed-');
  src = path.join(top, 'SRC');
  made = h.manager('new', src, '--preset', 'general', '--target-label', 'T');
  fs.cpSync(MEDIA, path.join(src, 'media'), { recursive: true });
  packed = h.manager('pack', src, '--bin', path.dirname(h.launcherPath()));
  odd = path.join(top, 'ODD');
  h.manager('new', odd, '--preset', 'general', '--target-label', 'T');
  for (const [rel, from] of Object.entries(ODD)) {
    fs.mkdirSync(path.dirname(path.join(odd, rel)), { recursive: true });
    fs.writeFileSync(path.join(odd, rel), Buffer.isBuffer(from) ? from : fs.readFileSync(path.join(MEDIA, from)));
  }
  oddPacked = h.manager('pack', odd, '--bin', path.dirname(h.launcherPath()));
});
after(async () => { await ctx.close(); });

const ready = t => h.needs(t, h.managerPath(), 'kestrum-manager') && h.needs(t, h.launcherPath(), 'kestrum-launcher');

// Root-relative paths of every file below a folder, "/"-separated.
function files(dir, rel = '') {
  return fs.readdirSync(path.join(dir, rel), { withFileTypes: true }).flatMap(e => {
    const r = rel ? rel + '/' + e.name : e.name;
    return e.isDirectory() ? files(dir, r) : [r];
  });
}
function libraryJs(dir) {
  const text = fs.readFileSync(path.join(dir, 'library.js'), 'utf8');
  assert.ok(text.startsWith('window.KQ_LIBRARY = ') && text.endsWith(';\n'), text.slice(0, 40));
  return JSON.parse(text.slice('window.KQ_LIBRARY = '.length, -2));
}

const loadedImg = (page, sel) => page.waitForFunction(s => {
  const i = document.querySelector(s);
  return i && i.complete && i.naturalWidth === 8 ? decodeURIComponent(new URL(i.src).pathname) : false;
}, sel, { timeout: 5000 }).then(v => v.jsonValue());

async function go(page, hash, sel) {
  await page.evaluate(x => { location.hash = x; }, hash);
  await page.waitForSelector(sel);
}

// The cues that Chromium reads from a WebVTT text.
const cues = (page, vtt) => page.evaluate(text => new Promise((res, rej) => {
  const v = document.createElement('video');
  const tr = document.createElement('track');
  tr.kind = 'subtitles';
  tr.default = true;
  tr.src = URL.createObjectURL(new Blob([text], { type: 'text/vtt' }));
  tr.onload = () => { res([...tr.track.cues].map(c => [c.startTime, c.endTime, c.text])); v.remove(); };
  tr.onerror = () => rej(new Error('Chromium refused the WebVTT'));
  v.append(tr);
  document.body.append(v);
}), vtt);

// What the packed page shows from its files alone; dir is where it lies.
async function checkPacked(page, dir, shots) {
  await page.waitForSelector('#home .tile');
  assert.equal(await page.textContent('#view h1'), 'My media');
  assert.equal(await page.title(), 'My media');
  assert.deepEqual(await page.locator('#home .tile b').allTextContents(), ['Band', 'Film']);
  assert.deepEqual(await page.locator('#home .tile small').allTextContents(), ['3 albums · 4 tracks', '2 albums · 2 tracks']);
  assert.equal(await loadedImg(page, '#home .tile[href="#/a/0"] img.art'), path.join(dir, SONG_PNG));
  assert.equal(await loadedImg(page, '#home .tile[href="#/a/1"] img.art'), path.join(dir, TRIP_JPG));
  if (shots) await h.shot(page, 'packed-home');

  await go(page, '#/a/0/0', '.hero h1:text-is("Band")');
  assert.deepEqual(await page.locator('section.album h2').allTextContents(), ['Album', 'Covered', 'Said']);
  const rows = page.locator('section.album[data-b="0"] li.row');
  assert.deepEqual(await rows.evaluateAll(rs => rs.map(r => [...r.querySelectorAll(':scope > span')].map(c => c.textContent))),
    [['1', 'Song', '0:02'], ['2', 'Other', '0:02']]);
  assert.deepEqual(await rows.evaluateAll(rs => rs.map(r => r.dataset.rel)),
    ['media/music/Band/Album/01 Song.mp3', 'media/music/Band/Album/02 Other.mp3']);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.rel), 'media/music/Band/Album/01 Song.mp3');
  assert.equal(await loadedImg(page, 'section.album[data-b="0"] img.art'), path.join(dir, SONG_PNG));
  assert.equal(await loadedImg(page, 'section.album[data-b="1"] img.art'), path.join(dir, 'media/music/Band/Covered/cover.jpg'));
  assert.equal(await page.textContent('section.album[data-b="2"] .ph'), 'S');
  const band = await page.evaluate(() => window.KQ_LIBRARY.artists[0].albums.map(al => al.tracks.map(t => t.lyr)));
  assert.deepEqual(band, [['[00:00.00]First line\n[00:01.00]Second line\n', undefined], [undefined], ['Sung line one\nSung line two']]);
  if (shots) await h.shot(page, 'packed-album');

  await go(page, '#/a/1', '.hero h1:text-is("Film")');
  assert.deepEqual(await page.locator('section.album h2').allTextContents(), ['Short', 'Trip']);
  assert.deepEqual(await page.locator('li.row .t').allTextContents(), ['Short 🎬', 'Trip 🎬']);
  assert.deepEqual(await page.locator('li.row .len').allTextContents(), ['0:05', '5:01']);
  assert.equal(await loadedImg(page, `li.row[data-rel="${TRIP}"] img.poster`), path.join(dir, TRIP_JPG));
  assert.equal(await page.locator('li.row[data-rel="media/video/Film/Short/Short.mkv"] img').count(), 0);
  const [short, trip] = await page.evaluate(() => window.KQ_LIBRARY.artists[1].albums.map(al => al.tracks[0]));
  assert.equal(short.ch, undefined);
  assert.deepEqual(short.subs, []);
  assert.deepEqual(trip.ch, [{ t: 0, n: 'Opening' }, { t: 150, n: 'Ending' }]);
  assert.deepEqual(trip.subs.map(s => [s.lang, s.rel]), [['en', 'media/video/Film/Trip/Trip.en.srt']]);
  // The inlined subtitle is WebVTT that Chromium itself reads into cues.
  assert.deepEqual(await cues(page, trip.subs[0].vtt), [[1, 4, 'Hello there'], [5.5, 7, 'Bye']]);
  if (shots) await h.shot(page, 'packed-video');

  await go(page, '#/images', '.grid .tile');
  assert.equal(await loadedImg(page, '.grid .tile img.art'), path.join(dir, 'media/images/dot.png'));
  await go(page, '#/docs', 'ul.docs a');
  assert.equal(await page.getAttribute('ul.docs a', 'href'), 'media/docs/notes.txt');

  // Everything came from the stick's own files: no launcher route was asked for.
  const asked = page.requests.filter(u => !u.startsWith('blob:'));
  assert.deepEqual(asked.filter(u => !u.startsWith('file://')), []);
  assert.deepEqual(asked.filter(u => /\/(cover|api|sub|chapters)\//.test(u)), []);
  assert.deepEqual(page.errors, []);
}

test('new and pack give the source its launcher, texts, scan cache, covers, page files and library.js', t => {
  if (!ready(t)) return;
  assert.deepEqual([made.code, made.out, made.err], [0, src + ' ready (general); fill media/, then pack and plan\n', '']);
  // The Linux build alone: pack says once which build the stick lacks.
  const bin = path.dirname(h.launcherPath());
  assert.deepEqual([packed.code, packed.err], [0, 'warning: no kestrum-launcher.exe in ' + bin +
    ', so "Start (Windows).cmd" cannot start the launcher on Windows; pack again with that build there\n']);
  assert.equal(packed.out, 'packed: ' + PACKED.join(', ') + '\n');
  const outside = files(src).filter(f => !f.startsWith('media/')).sort();
  assert.deepEqual(outside, [...PACKED, 'kestrum.toml'].sort());
  assert.deepEqual(files(src).filter(f => f.startsWith('media/')).sort(), ['media/README.txt', ...files(MEDIA).map(f => 'media/' + f)].sort());
  for (const f of PAGE_FILES) assert.ok(fs.readFileSync(path.join(src, f)).equals(fs.readFileSync(path.join(h.PAGE_DIR, f))), f);
  assert.ok(fs.readFileSync(path.join(src, 'launcher/kestrum-launcher')).equals(fs.readFileSync(h.launcherPath())));
  for (const f of ['launcher/kestrum-launcher', 'Start (Linux).sh']) assert.equal(fs.statSync(path.join(src, f)).mode & 0o777, 0o755, f);
  assert.ok(fs.readFileSync(path.join(src, SONG_PNG)).subarray(0, 8).equals(Buffer.from('89504e470d0a1a0a', 'hex')));
  assert.ok(fs.readFileSync(path.join(src, TRIP_JPG)).subarray(0, 3).equals(Buffer.from('ffd8ff', 'hex')));

  // Packing again rewrites the same files and leaves the covers taken out before alone.
  const before = Object.fromEntries(files(src).map(f => [f, fs.readFileSync(path.join(src, f))]));
  const again = h.manager('pack', src, '--bin', path.dirname(h.launcherPath()));
  assert.equal(again.out, 'packed: ' + PACKED.filter(f => f !== SONG_PNG && f !== TRIP_JPG).join(', ') + '\n');
  assert.deepEqual(files(src).sort(), Object.keys(before).sort());
  for (const [f, bytes] of Object.entries(before)) assert.ok(fs.readFileSync(path.join(src, f)).equals(bytes), f);
});

test('the packed index.html shows the library from its files alone, with no launcher running', async t => {
  if (!ready(t)) return;
  const page = await h.open(ctx, h.fileUrl(src) + '#/', { init: FAST });
  await checkPacked(page, src, true);
  await pictures(page, libraryJs(src), p => path.join(src, p));
  await playable(page, libraryJs(src));
  assert.deepEqual(page.errors, []);
});

// The members that only library.js carries, and the covers it points at files instead.
function shared(lib) {
  const strip = ({ cover, art, poster, lyr, ch, ...rest }) => rest;
  return {
    ...lib,
    artists: lib.artists.map(a => ({
      ...a,
      albums: a.albums.map(al => ({
        ...strip(al),
        tracks: al.tracks.map(tr => ({ ...strip(tr), subs: tr.subs.map(({ vtt, ...s }) => s) })),
      })),
    })),
  };
}
const extracted = (rel, type) => 'cache/covers/embedded/' + rel.replace(/^media\//, '') + '.' +
  ({ 'image/png': 'png', 'image/webp': 'webp', 'image/gif': 'gif' }[type] || 'jpg');

// The source's own start script, on a port of the system's choice; through sh as the stick's
// notes say where the file system gives no execute bits.
async function started(dir, { sh, env } = {}) {
  const script = path.join(dir, 'Start (Linux).sh'), args = ['--no-open', '--port', '0'];
  const run = await (sh ? h.launch('sh', [script, ...args], { env }) : h.launch(script, args, { env }));
  run.get = async p => {
    const r = await fetch(run.url + p.split('/').map(encodeURIComponent).join('/'));
    return { status: r.status, type: r.headers.get('content-type'), body: Buffer.from(await r.arrayBuffer()) };
  };
  return run;
}

// The scanner's line may come a moment after the library is served.
async function printed(run, re) {
  for (let i = 0; i < 50 && !re.test(run.out()); i++) await new Promise(r => setTimeout(r, 100));
  assert.match(run.out(), re);
}

// library.js against the launcher's library of the same source: the same artists, albums and
// tracks, with the launcher's cover, lyrics, subtitle and chapter answers folded in.
async function folded(dir, run) {
  const get = run.get;
  const live = JSON.parse((await get('api/library')).body.toString());
  const packedLib = libraryJs(dir);
  assert.deepEqual(shared(packedLib), shared(live));
  for (const [ai, a] of live.artists.entries()) {
    for (const [bi, al] of a.albums.entries()) {
      const st = packedLib.artists[ai].albums[bi];
      assert.equal(st.art, null, al.name);
      if (al.cover) assert.equal(st.cover, al.cover, al.name);
      else if (al.art) {
        // The picture the launcher answers under cover/ is the file that pack took out.
        const pic = await get('cover/' + al.art);
        assert.equal(pic.status, 200, al.art);
        assert.equal(st.cover, extracted(al.art, pic.type), al.name);
        assert.ok(fs.readFileSync(path.join(dir, st.cover)).equals(pic.body), st.cover);
      } else assert.equal(st.cover, null, al.name);

      for (const [ti, tr] of al.tracks.entries()) {
        const s = st.tracks[ti];
        if (tr.poster && tr.poster.startsWith('cover/')) {
          const pic = await get(tr.poster);
          assert.equal(s.poster, extracted(tr.poster.slice('cover/'.length), pic.type), tr.rel);
          assert.ok(fs.readFileSync(path.join(dir, s.poster)).equals(pic.body), s.poster);
        } else assert.equal(s.poster, tr.poster, tr.rel);
        if (tr.lrc) assert.equal(s.lyr, (await get('sub/' + tr.lrc)).body.toString(), tr.lrc);
        for (const [k, sub] of tr.subs.entries()) {
          const vtt = await get('sub/' + sub.rel);
          assert.equal(vtt.type, 'text/vtt; charset=utf-8');
          assert.equal(s.subs[k].vtt, vtt.body.toString(), sub.rel);
        }
        // Chapters are folded in only for long or unmeasured items, as the player asks for them.
        const ch = await get('chapters/' + tr.rel);
        if (tr.secs !== null && tr.secs <= 299) assert.equal(s.ch, undefined, tr.rel);
        else if (ch.status === 200) assert.deepEqual(s.ch, JSON.parse(ch.body.toString()), tr.rel);
        else assert.equal(s.ch, undefined, tr.rel);
      }
    }
  }
  return { live, packedLib };
}

// Every album picture and video poster of a library loads on its artist's page; where() gives
// the path that the browser should have loaded for a library path.
async function pictures(page, lib, where) {
  for (const [i, a] of lib.artists.entries()) {
    await page.evaluate(x => { location.hash = x; }, '#/a/' + i);
    await page.waitForFunction(n => document.querySelector('.hero h1')?.textContent === n, a.name);
    for (const [b, al] of a.albums.entries()) {
      const p = al.cover || (al.art && 'cover/' + al.art);
      if (p) assert.equal(await loadedImg(page, `section.album[data-b="${b}"] .al-head img.art`), where(p), al.name);
      for (const tr of al.tracks.filter(x => x.video && x.poster)) {
        assert.equal(await loadedImg(page, `li.row[data-rel="${tr.rel}"] img.poster`), where(tr.poster), tr.rel);
      }
    }
  }
}

// Every music track's own file loads in the page by its relative URL.
async function playable(page, lib) {
  const rels = lib.artists.flatMap(a => a.albums.flatMap(al => al.tracks.filter(x => !x.video).map(x => x.rel)));
  const secs = await page.evaluate(list => Promise.all(list.map(rel => new Promise(res => {
    const a = new Audio(url(rel));
    a.onloadedmetadata = () => res(Math.round(a.duration));
    a.onerror = () => res('cannot load ' + rel);
  }))), rels);
  assert.deepEqual(secs, rels.map(() => 2));
}

test('the packed start script serves the source, and library.js is its library with the routes folded in', async t => {
  if (!ready(t)) return;
  const run = await started(src);
  try {
    assert.ok(run.url, 'Start (Linux).sh did not print an address: ' + run.out());
    const { live } = await folded(src, run);
    assert.deepEqual(live.artists.map(a => a.name), ['Band', 'Film']);
    // The launcher took every tag from the scan cache that pack wrote.
    await printed(run, / · tags: 6 from the index, 0 read\n/);
    // Short.mkv has chapters of its own, but at five seconds the page does without them.
    assert.equal((await run.get('chapters/media/video/Film/Short/Short.mkv')).status, 200);

    // A second start of the same source hands over to this one.
    const again = spawnSync(path.join(src, 'Start (Linux).sh'), ['--no-open', '--port', '0'], { encoding: 'utf8', timeout: 10000 });
    assert.deepEqual([again.status, again.stdout], [0, `already running for ${fs.realpathSync(src)} · open ${run.url}\n`]);

    for (const f of PAGE_FILES) assert.ok((await run.get(f)).body.equals(fs.readFileSync(path.join(src, f))), f);
    assert.equal((await run.get('library.js')).body.length, 0);

    const page = await h.open(ctx, run.url, { init: FAST });
    await page.waitForSelector('#home .tile');
    assert.deepEqual(await page.locator('#home .tile b').allTextContents(), ['Band', 'Film']);
    await pictures(page, live, p => '/' + p);
    assert.deepEqual(page.errors, []);
  } finally { await run.stop(); }
});

test('awkward names, CUE chapters and subtitle variants: library.js agrees with the launcher, and everything loads both ways', async t => {
  if (!ready(t)) return;
  assert.equal(oddPacked.code, 0, oddPacked.err);
  const run = await started(odd);
  try {
    assert.ok(run.url, 'Start (Linux).sh did not print an address: ' + run.out());
    const { live, packedLib } = await folded(odd, run);
    assert.deepEqual(live.artists.map(a => a.albums.map(al => al.name)), [['Über & <b>'], ['Raw', 'Trip #2']]);
    const [song] = packedLib.artists[0].albums[0].tracks;
    assert.equal(song.lyr, '[00:00.00]First line\n[00:01.00]Second line\n');
    const [[raw], [trip]] = packedLib.artists[1].albums.map(al => al.tracks);
    assert.deepEqual([raw.secs, raw.ch], [null, [{ t: 0, n: 'Start' }, { t: 90.493, n: 'Later' }]]);
    assert.deepEqual(trip.ch.map(c => c.n), ['Opening', 'Ending']);
    assert.deepEqual(trip.subs.map(x => x.lang), ['', 'de', 'en']);

    assert.deepEqual(live.artists[0].albums[0].tracks.map(x => x.title), ['Song', 'Other']);

    const web = await h.open(ctx, run.url, { init: FAST });
    await web.waitForSelector('#home .tile');
    await pictures(web, live, p => '/' + p);
    await playable(web, live);
    assert.deepEqual(web.errors, []);

    const file = await h.open(ctx, h.fileUrl(odd) + '#/', { init: FAST });
    await file.waitForSelector('#home .tile');
    assert.deepEqual(await file.locator('#home .tile b').allTextContents(), ["Don't (2001) #1 100%", 'Film']);
    await pictures(file, packedLib, p => path.join(odd, p));
    await playable(file, packedLib);
    assert.deepEqual(await file.locator('li.row .t').allTextContents(), ['Raw 🎬', 'Trip 🎬']);
    const road = ["media/music/Don't (2001) #1 100%/Über & <b>/01 Song?.mp3", 'media/video/Film/Trip #2/Trip %41.mkv'];
    assert.deepEqual(packedLib.playlists, [{ name: 'Road trip #1 & <i>', rels: road }]);
    await go(file, '#/p', '.grid .tile');
    assert.equal(await file.isVisible('#pll'), true);
    await file.click('.grid .tile');
    await file.waitForSelector('ol.tracks li.row');
    assert.equal(await file.textContent('#view h1'), 'Road trip #1 & <i>');
    assert.deepEqual(await file.locator('ol.tracks li.row').evaluateAll(rs => rs.map(r => r.dataset.rel)), road);
    const got = [];
    for (const x of trip.subs) got.push(await cues(file, x.vtt));
    assert.deepEqual(got, [[[1, 2.5, 'No tongue']], [[1, 2, 'Hallo']], [[1, 4, 'Hello there'], [5.5, 7, 'Bye']]]);
    assert.deepEqual(file.requests.filter(u => !u.startsWith('file://') && !u.startsWith('blob:')), []);
    assert.deepEqual(file.errors, []);
  } finally { await run.stop(); }
});

test('plan and apply carry the packed source onto a folder stick, whose index.html opens from file: too', async t => {
  if (!ready(t)) return;
  const stick = path.join(top, 'STICK');
  fs.mkdirSync(stick);
  fs.writeFileSync(path.join(stick, 'kestrum.toml'), 'label = "T"\n');
  const all = files(src);
  const n = all.length - 1;
  const plan = h.manager('plan', src, stick);
  assert.equal(plan.code, 0, plan.err);
  assert.match(plan.out, new RegExp(`\\n${n} to add, 0 to replace, 1 unchanged, 0 extra;`));
  const apply = h.manager('apply', src, stick, '--target-label', 'T', '--yes');
  assert.equal(apply.code, 0, apply.err);
  assert.match(apply.out, new RegExp(`: copied ${n} files, .*; 0 failed\\n`));
  assert.deepEqual(files(stick).sort(), all.filter(f => !f.endsWith('.part')).sort());
  for (const f of all) {
    if (f !== 'kestrum.toml') assert.ok(fs.readFileSync(path.join(src, f)).equals(fs.readFileSync(path.join(stick, f))), f);
  }
  assert.equal(fs.readFileSync(path.join(stick, 'kestrum.toml'), 'utf8'), 'label = "T"\n');
  assert.match(h.manager('plan', src, stick).out, new RegExp(`\\n0 to add, 0 to replace, ${n + 1} unchanged, 0 extra;`));

  // file: pages share one storage, so the last view of the source's page would come back here.
  const page = await h.open(ctx, h.fileUrl(stick) + '#/', { init: FAST });
  await checkPacked(page, stick, false);
  await pictures(page, libraryJs(stick), p => path.join(stick, p));
  await playable(page, libraryJs(stick));
  assert.deepEqual(page.errors, []);
});

test('a source packed before any media is added opens from file: to the empty home', async t => {
  if (!ready(t)) return;
  const empty = path.join(top, 'EMPTY');
  assert.equal(h.manager('new', empty, '--preset', 'general', '--target-label', 'E').code, 0);
  const r = h.manager('pack', empty, '--bin', path.dirname(h.launcherPath()));
  assert.equal(r.code, 0, r.err);
  assert.deepEqual(libraryJs(empty), { name: 'My media', style: 'general', accent: '', artists: [], playlists: [], images: [], docs: [] });
  const page = await h.open(ctx, h.fileUrl(empty) + '#/', { init: FAST });
  await page.waitForSelector('#view p.empty');
  assert.equal(await page.textContent('#view'), 'No music or video on this stick yet. Add files under media/music/<artist>/<album>/.');
  assert.equal(await page.textContent('#brand'), 'My media');
  assert.deepEqual(page.errors, []);
});

// A FAT32 image mounted through FUSE without execute bits, as desktops mount sticks; without a
// root, the reason this machine cannot.
function fat32(dir) {
  const image = path.join(dir, 'image'), root = path.join(dir, 'mnt');
  fs.mkdirSync(root, { recursive: true });
  for (const [cmd, ...args] of [['truncate', '-s', '40M', image], ['mkfs.vfat', '-F', '32', '-n', 'KQ', image], ['fusefat', '-o', 'rw+,noexec', image, root]]) {
    const r = spawnSync(cmd, args, { encoding: 'utf8', timeout: 20000 });
    if (r.status !== 0) return { why: cmd + ' failed: ' + (r.error || r.stderr).toString().trim() };
  }
  return { root, unmount: () => spawnSync('fusermount', ['-u', root]) };
}

test('apply onto a FAT32 stick lands the packed page, which opens from the stick and runs from it', async t => {
  if (!ready(t)) return;
  const fat = fat32(path.join(top, 'FAT'));
  if (!fat.root) { t.skip(fat.why); return; }
  let run;
  try {
    // Named by hand with the source's own settings, so both ways show the same library.
    fs.writeFileSync(path.join(fat.root, 'kestrum.toml'), fs.readFileSync(path.join(src, 'kestrum.toml')));
    const apply = h.manager('apply', src, fat.root, '--target-label', 'T', '--yes');
    assert.equal(apply.code, 0, apply.out + apply.err);
    for (const f of files(src)) assert.ok(fs.readFileSync(path.join(src, f)).equals(fs.readFileSync(path.join(fat.root, f))), f);

    const page = await h.open(ctx, h.fileUrl(fat.root) + '#/', { init: FAST });
    await checkPacked(page, fat.root, false);
    await pictures(page, libraryJs(fat.root), p => path.join(fat.root, p));
    await playable(page, libraryJs(fat.root));
    assert.deepEqual(page.errors, []);
    await page.close();

    assert.throws(() => fs.accessSync(path.join(fat.root, 'launcher/kestrum-launcher'), fs.constants.X_OK));
    run = await started(fat.root, { sh: true, env: { TMPDIR: h.tmpdir('kq-fat-run-') } });
    assert.ok(run.url, 'Start (Linux).sh on the stick did not print an address: ' + run.out());
    const { live } = await folded(fat.root, run);
    await printed(run, / · tags: 6 from the index, 0 read\n/);
    const web = await h.open(ctx, run.url, { init: FAST });
    await web.waitForSelector('#home .tile');
    assert.deepEqual(await web.locator('#home .tile b').allTextContents(), ['Band', 'Film']);
    await pictures(web, live, p => '/' + p);
    await playable(web, live);
    assert.deepEqual(web.errors, []);
    await web.close();
  } finally {
    if (run) await run.stop();
    fat.unmount();
  }
});
