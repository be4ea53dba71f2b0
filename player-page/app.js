'use strict';
// Core of the player: shared helpers, browser storage, the router and the browsing views.
// Every text from the library, storage or the launcher goes in through esc() or textContent.

const $ = (sel, root = document) => root.querySelector(sel);

function esc(s) {
  return String(s ?? '').replace(/[&<>"']/g, c => '&#' + c.charCodeAt(0) + ';');
}

function mmss(secs) {
  if (typeof secs !== 'number' || !isFinite(secs) || secs < 0) return '';
  const s = Math.floor(secs);
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
}

// Relative URL of a library path; ' ( ) are encoded too so the URL is safe inside
// attributes and CSS url() whatever the file is called.
function url(path) {
  return String(path ?? '').split('/').map(seg =>
    encodeURIComponent(seg).replace(/['()]/g, c => '%' + c.charCodeAt(0).toString(16).toUpperCase())
  ).join('/');
}

// A CSS url() value, quoted and escaped.
function cssUrl(u) {
  return 'url("' + String(u).replace(/["\\\n\r\f]/g, c => '\\' + c.charCodeAt(0).toString(16) + ' ') + '")';
}

// Browser storage: every key starts with "kq-"; a read that fails, does not parse or
// has the wrong shape gives undefined, a write that fails is dropped.
function stored(key, ok) {
  try {
    const text = localStorage.getItem(key);
    if (text == null) return undefined;
    const v = JSON.parse(text);
    return ok(v) ? v : undefined;
  } catch { return undefined; }
}
function store(key, v) {
  try { localStorage.setItem(key, JSON.stringify(v)); return true; } catch { return false; }
}
function unstore(key) {
  try { localStorage.removeItem(key); } catch { /* storage off: nothing kept anyway */ }
}
const isObj = v => v !== null && typeof v === 'object' && !Array.isArray(v);

// Wait overrides, read once: zero falls back to the default except for the splash.
const waitMs = (v, d) => (typeof v === 'number' && v > 0 ? v : d);
const LOAD_MS = waitMs(window.KQ_LOAD_MS, 1000);
const IDLE_MS = waitMs(window.KQ_IDLE_MS, 3000);
const ERR_SKIP_MS = waitMs(window.KQ_ERR_SKIP_MS, 4000);
const SPLASH_MIN = typeof window.KQ_SPLASH_MIN === 'number' && window.KQ_SPLASH_MIN >= 0 ? window.KQ_SPLASH_MIN : 700;

// The launcher's answer to a library request: whether it is ok, and its text.
const libraryAnswer = signal => fetch('api/library', { cache: 'no-store', signal }).then(async r => ({ ok: r.ok, body: await r.text() }));

// Over HTTP the library is asked for as soon as this first script runs, so that it travels
// while the other scripts load, and by a worker where the browser lets the page start one: its
// megabytes are then received beside the page's own work, not on the thread that draws it,
// which on a slow device is most of the wait. load.js takes this first answer.
function askFirst() {
  const abort = new AbortController();
  const url = new URL('api/library', location.href).href;
  const direct = () => libraryAnswer(abort.signal);
  let got;
  try {
    const src = 'onmessage = async e => { try { const r = await fetch(e.data, { cache: "no-store" });'
      + ' const b = await r.arrayBuffer(); postMessage({ ok: r.ok, b }, [b]); } catch { postMessage(null); } };';
    const blob = URL.createObjectURL(new Blob([src], { type: 'text/javascript' }));
    const w = new Worker(blob);
    got = new Promise((resolve, reject) => {
      const end = () => { w.terminate(); URL.revokeObjectURL(blob); };
      w.onmessage = e => {
        end();
        if (!e.data || !(e.data.b instanceof ArrayBuffer)) { reject(new Error('no answer')); return; }
        // A browser without a text decoder on the page asks again on this thread.
        let body;
        try { body = new TextDecoder().decode(e.data.b); } catch { direct().then(resolve, reject); return; }
        resolve({ ok: e.data.ok, body });
      };
      // A browser that refuses the worker's script asks on this thread instead.
      w.onerror = ev => { ev.preventDefault(); end(); direct().then(resolve, reject); };
      abort.signal.addEventListener('abort', () => { end(); reject(new DOMException('aborted', 'AbortError')); });
    });
    w.postMessage(url);
  } catch {
    got = direct();
  }
  got.catch(() => {});
  return { abort, got };
}
let firstAnswer = !isObj(window.KQ_LIBRARY) && location.protocol !== 'file:' ? askFirst() : null;

let lib = { artists: [], images: [], docs: [] };
let queue = [];
let at = -1;
let loaded = false;

const BATCH = 120;
let built = 0;        // home tiles built
let remembered = null; // { link, top, built, i } of the tile an artist page was opened from
let lastHash = location.hash;

function plural(n, word) { return n + ' ' + word + (n === 1 ? '' : 's'); }

function pic(album) {
  if (album.cover) return album.cover;
  if (album.art) return 'cover/' + album.art;
  return null;
}
function firstCover(artist) {
  for (const al of artist.albums) { const p = pic(al); if (p) return p; }
  return null;
}

function hue(name) {
  let h = 0;
  for (const ch of String(name ?? '')) h = (h * 31 + ch.codePointAt(0)) % 4294967296;
  return h % 360;
}
function placeholder(name) {
  const h = hue(name);
  const first = [...String(name ?? '')][0] || '?';
  return '<div class="ph" aria-hidden="true" style="background:linear-gradient(135deg,hsl(' + h +
    ',70%,35%),hsl(' + ((h + 60) % 360) + ',70%,18%))"><span>' + esc(first) + '</span></div>';
}
function art(path, name) {
  if (!path) return placeholder(name);
  return '<img class="art" loading="lazy" alt="" src="' + esc(url(path)) + '" data-ph="' + esc(name) + '">';
}

const trackCount = a => a.albums.reduce((n, al) => n + al.tracks.length, 0);

function artistTile(a, i) {
  return '<a class="tile" href="#/a/' + i + '">' + art(firstCover(a), a.name) +
    '<b>' + esc(a.name) + '</b><small>' + plural(a.albums.length, 'album') + ' · ' +
    plural(trackCount(a), 'track') + '</small></a>';
}

function totalTime(tracks) {
  if (!tracks.length || tracks.some(t => typeof t.secs !== 'number')) return '';
  const s = tracks.reduce((n, t) => n + t.secs, 0);
  if (s < 30) return ' · <1 min';
  const m = Math.round(s / 60);
  return m < 60 ? ' · ' + m + ' min' : ' · ' + Math.floor(m / 60) + ' h ' + (m % 60) + ' min';
}

function trackRow(t, a, b, k, extra) {
  return '<li class="row" tabindex="0" data-a="' + a + '" data-b="' + b + '" data-t="' + k +
    '" data-rel="' + esc(t.rel) + '"><span class="n">' + (typeof t.n === 'number' ? t.n : '·') +
    '</span><span class="t">' + esc(t.title) + (t.video ? ' 🎬' : '') + (extra || '') +
    '</span><span class="len">' + mmss(t.secs) + '</span></li>';
}

// The track a row stands for, from its indices or its path.
function trackOf(row) {
  const a = lib.artists[+row.dataset.a], al = a && a.albums[+row.dataset.b], t = al && al.tracks[+row.dataset.t];
  if (t && t.rel === row.dataset.rel) return t;
  return typeof byRel !== 'undefined' ? byRel.get(row.dataset.rel) : undefined;
}

function homeView() {
  const v = $('#view');
  if (!lib.artists.length) {
    v.innerHTML = '<p class="empty">No music or video on this stick yet. Add files under media/music/&lt;artist&gt;/&lt;album&gt;/.</p>';
    built = 0;
    return;
  }
  const again = !!$('#home');
  const n = Math.min(lib.artists.length, again ? Math.max(BATCH, built) : BATCH);
  const rows = contRow() + recentRow() + plRow();
  let html = '<h1>' + esc(lib.name) + '</h1>' + rows;
  if (rows) html += '<h2>Artists</h2>';
  html += azBar();
  // A new home puts in a screenful of tiles before its frame and the rest of the batch after;
  // at least one, which the tile size is taken from, in a window that has no height yet.
  const now = again ? n : Math.min(n, Math.max(1, fits(innerHeight, true).n));
  let tiles = '';
  for (let i = 0; i < now; i++) tiles += artistTile(lib.artists[i], i);
  v.innerHTML = html + '<div id="home" class="grid"' + (tileH ? ' style="--tile-h:' + tileH + 'px"' : '') + '>' + tiles + '</div>';
  built = now;
  const grid = $('#home');
  tileSize.disconnect();
  tileSize.observe(grid.firstElementChild);
  if (now < n) afterFrame(() => { if ($('#home') === grid) grow(n); });
}

// Runs f once the next frame is drawn and the page is idle (within 300 ms even if it is not).
function afterFrame(f) {
  requestAnimationFrame(() => (window.requestIdleCallback ? requestIdleCallback(f, { timeout: 300 }) : setTimeout(f, 0)));
}

// About how many tiles of a grid (or rows of a list) fill a height of the window: n, in
// rows of cols, each h high (a tile is a square and two lines of text).
function fits(height, grid) {
  const w = Math.min(innerWidth, 1600) - 48;
  const cols = grid ? Math.max(2, Math.floor((w + 18) / 188)) : 1;
  const h = grid ? w / cols + 54 : 40;
  return { n: Math.max(0, Math.ceil(height / h)) * cols, cols, h };
}

// Home tiles off screen are not drawn (see app.css); they stand in at the height of a drawn
// one, taken from the first tile whenever its size changes, so that scrolling and the way
// back to a tile find every tile where it will be drawn. A new height is given after the
// frame that found it, which then need not lay out twice.
let tileH = 0;
// Older browsers give contentBoxSize as one object, or not at all.
const boxHeight = e => {
  const b = e.contentBoxSize, size = b && (b[0] || b);
  return size && typeof size.blockSize === 'number' ? size.blockSize : e.contentRect.height;
};
const tileSize = new ResizeObserver(([e]) => {
  const h = boxHeight(e);
  if (!(h > 0) || Math.abs(h - tileH) < 0.01) return;
  tileH = h;
  setTimeout(() => { const grid = $('#home'); if (grid) grid.style.setProperty('--tile-h', tileH + 'px'); }, 0);
});

// Builds more home tiles so that tile i and half a batch beyond it exist.
function need(i) {
  if (!$('#home') || i + 60 < built) return;
  grow(Math.min(lib.artists.length, Math.ceil((i + BATCH) / BATCH) * BATCH));
}
// Appends the home tiles up to number target.
function grow(target) {
  const grid = $('#home');
  if (!grid || target <= built) return;
  let tiles = '';
  for (let k = built; k < target; k++) tiles += artistTile(lib.artists[k], k);
  grid.insertAdjacentHTML('beforeend', tiles);
  built = target;
}

function artistView(i, j) {
  const a = lib.artists[i];
  const all = a.albums.flatMap(al => al.tracks);
  let html = hero(a, i, all);
  a.albums.forEach((al, b) => {
    html += '<section class="album" data-b="' + b + '"><div class="al-head">' + art(pic(al), al.name) +
      '<div><h2>' + esc(al.name) + '</h2><small>' + plural(al.tracks.length, 'track') +
      esc(totalTime(al.tracks)) + '</small> <button type="button" class="play" data-play="' + b +
      '">▶ Play</button></div></div><ol class="tracks">' +
      al.tracks.map((t, k) => trackRow(t, i, b, k)).join('') + '</ol></section>';
  });
  $('#view').innerHTML = html;
  if (j === undefined || !a.albums[j]) return false;
  const sec = $('#view').querySelector('section.album[data-b="' + j + '"]');
  sec.scrollIntoView({ block: 'start' });
  const row = sec.querySelector('li.row');
  if (row) row.focus({ preventScroll: true });
  return true;
}

function mark() {
  const rel = at >= 0 && queue[at] ? queue[at].rel : null;
  for (const row of document.querySelectorAll('li.row[data-rel]')) row.classList.toggle('on', rel !== null && row.dataset.rel === rel);
}

// Playback core: the queue, its play order, shuffle and repeat. Other scripts hook into a
// start through onPlay and may wrap play and reorder.
const audio = $('#audio');
const video = $('#video');
let order = [];
const REPEATS = ['off', 'all', 'one'];
const mode = { shuffle: false, repeat: 'off', rg: true };
{
  const m = stored('kq-mode', v => isObj(v) && (v.shuffle === undefined || typeof v.shuffle === 'boolean') &&
    (v.repeat === undefined || REPEATS.includes(v.repeat)) && (v.rg === undefined || typeof v.rg === 'boolean'));
  if (m) Object.assign(mode, { shuffle: !!m.shuffle, repeat: m.repeat || 'off', rg: m.rg !== false });
}
const playHooks = [];
const onPlay = f => playHooks.push(f);
// Run before play() changes a source, while the old item's time and length still read true.
const leaveHooks = [];
const onLeave = f => leaveHooks.push(f);

function current() { return queue[at] && queue[at].video ? video : audio; }
function toggle() {
  const el = current();
  if (!el.currentSrc && !el.getAttribute('src')) return;
  if (el.paused) el.play().catch(() => {}); else el.pause();
}
const libName = () => (lib.name && lib.name.trim() ? lib.name : 'kestrum');

// Starts queue index i of list (made the queue when it is another list). how.auto marks an
// automatic step (a skip or an ended track), how.paused loads the track without starting it,
// how.fresh builds a new order even for the same list (a new shuffle from this track).
function play(list, i, how = {}) {
  if (!Array.isArray(list) || !list[i]) return;
  for (const f of leaveHooks) f();
  if (list !== queue || how.fresh) { queue = list; at = i; reorder(); } else at = i;
  const t = queue[at];
  audio.pause();
  video.pause();
  if (t.video) {
    screenShow(true);
    captions(video, t.subs);
    video.src = url(t.rel);
  } else {
    screenShow(false);
    audio.src = url(t.rel);
  }
  if (!how.paused) current().play().catch(() => {});
  $('#np-title').textContent = t.title;
  $('#np-sub').textContent = t.sub || '';
  document.title = t.title + ' · ' + libName();
  mark();
  for (const f of playHooks) f(t, how);
}

// The play order: the identity, or with shuffle a Fisher–Yates pass with the current track first.
function reorder() {
  order = queue.map((_, k) => k);
  if (!mode.shuffle) return;
  for (let k = order.length - 1; k > 0; k--) {
    const r = Math.floor(Math.random() * (k + 1));
    const x = order[k]; order[k] = order[r]; order[r] = x;
  }
  const p = order.indexOf(at);
  if (p > 0) { order.splice(p, 1); order.unshift(at); }
}

// Next (d = 1) or previous (d = -1) in play order; ended is true when the track played out.
function step(d, ended, how = {}) {
  const n = queue.length;
  if (!n) return;
  if (ended && mode.repeat === 'one') {
    const el = current();
    el.currentTime = 0;
    if (!how.paused) el.play().catch(() => {});
    return;
  }
  let k = order.indexOf(at) + d;
  if (ended && mode.repeat === 'off' && k >= n) { forget(); return; }
  k = ((k % n) + n) % n;
  play(queue, order[k], { auto: !!ended || !!how.auto, paused: !!how.paused });
}

// Applies a mode change ("shuffle", "repeat" or none), stores the modes and shows them.
function modes(change) {
  if (change === 'shuffle') { mode.shuffle = !mode.shuffle; reorder(); }
  else if (change === 'repeat') mode.repeat = REPEATS[(REPEATS.indexOf(mode.repeat) + 1) % 3];
  if (change) store('kq-mode', mode);
  const shuf = $('#shuf'), rep = $('#rep');
  shuf.setAttribute('aria-pressed', String(mode.shuffle));
  rep.setAttribute('aria-pressed', String(mode.repeat !== 'off'));
  rep.textContent = mode.repeat === 'one' ? '🔂' : '🔁';
  rep.title = 'Repeat: ' + mode.repeat;
  upnext();
}

// The public queue API for the other scripts of the page:
//   KQ.play(tracks, i)   plays a list of track objects (from byRel) from index i, making it the queue;
//   KQ.playRels(rels, i) the same for a list of track paths (paths not in the library are dropped);
//   KQ.playNext(rel)     puts a track right after the current one (after earlier picks);
//   KQ.add(rel)          appends a track to the end of the queue (plays it when nothing plays);
//   KQ.current()         the playing track object, or null;
//   KQ.artistList(i)     the tracks of artist i in album order (the list artist rows play).
const KQ = {
  play: (tracks, i = 0) => play(tracks, i),
  playRels: (rels, i = 0) => {
    const want = rels[i];
    const list = rels.map(r => byRel.get(r)).filter(Boolean);
    const k = list.findIndex(t => t.rel === want);
    if (list.length) play(list, k < 0 ? 0 : k);
  },
  playNext: rel => playNext(rel),
  add: rel => addToQueue(rel),
  current: () => (at >= 0 && queue[at]) || null,
  artistList: i => artistList(i),
};

// Routes are tested in a fixed order; anything unknown is home (or search results).
function render() {
  if (!loaded) return false;
  const r = location.hash.slice(1) || '/';
  let landed = false;
  const m = /^\/a\/(\d*)(?:\/(\d+))?/.exec(r);
  if (m && m[1] !== '' && +m[1] < lib.artists.length) {
    landed = artistView(+m[1], m[2] === undefined ? undefined : +m[2]);
  } else if (r === '/images') {
    imagesView();
  } else if (r === '/docs') {
    docsView();
  } else if (r.startsWith('/d/')) {
    doc(r.slice(3));
  } else if (r.startsWith('/p')) {
    playlists(r);
  } else {
    const q = $('#q').value.trim();
    if (q) { $('#view').innerHTML = results(q); drawRest(); }
    else homeView();
  }
  mark();
  return landed;
}

function onHash() {
  cancelSearch();
  const prev = lastHash;
  lastHash = location.hash;
  store('kq-view', location.hash);
  const m = /^#\/a\/(\d+)/.exec(location.hash);
  if (m && $('#home')) {
    const tile = $('#home').querySelector('a[href="#/a/' + m[1] + '"]');
    if (tile) remembered = { link: '#/a/' + m[1], i: +m[1], top: tile.getBoundingClientRect().top - lift(tile), built };
  }
  const landed = render();
  if (landed) return;
  const v = $('#view');
  if (document.activeElement !== $('#q')) v.focus({ preventScroll: true });
  const grid = $('#home');
  if (grid && remembered && prev === remembered.link) {
    const r = remembered;
    remembered = null;
    need(Math.max(r.i, r.built - BATCH));
    const tile = grid.querySelector('a[href="' + r.link + '"]');
    if (tile) {
      window.scrollBy(0, tile.getBoundingClientRect().top - lift(tile) - r.top);
      tile.focus({ preventScroll: true });
      return;
    }
  }
  window.scrollTo(0, 0);
}

// Vertical offset of an element's current transform (the hover and focus lift).
function lift(el) {
  const t = getComputedStyle(el).transform;
  if (!t || t === 'none') return 0;
  try { return new DOMMatrixReadOnly(t).m42; } catch { return 0; }
}

// A key that comes after a navigation but before its hashchange (a slow TV is still busy)
// belongs to the new view: the view is drawn first, and the late events up to that address
// are dropped unless the address moved on since.
let caughtUp = null;
window.addEventListener('hashchange', e => {
  if (caughtUp === null) return;
  if (new URL(e.newURL).hash === caughtUp) caughtUp = null;
  if (location.hash === lastHash) e.stopImmediatePropagation();
}, true);
window.addEventListener('hashchange', onHash);
window.addEventListener('keydown', () => {
  if (location.hash === lastHash) return;
  window.dispatchEvent(new HashChangeEvent('hashchange', { newURL: location.href }));
  caughtUp = location.hash;
}, true);
document.querySelector('header').addEventListener('click', e => {
  if (e.target.closest('a')) remembered = null;
});
window.addEventListener('scroll', () => {
  if ($('#home') && window.scrollY + window.innerHeight * 4 >= document.documentElement.scrollHeight) need(built);
}, { passive: true });

// A cover that fails to load gives way to the name's placeholder.
document.addEventListener('error', e => {
  const img = e.target;
  if (img instanceof HTMLImageElement && img.classList.contains('art')) {
    img.insertAdjacentHTML('afterend', placeholder(img.dataset.ph));
    img.remove();
  }
}, true);

// Keep the page's foot clear of the fixed dock, and landings clear of the sticky header.
new ResizeObserver(() => {
  document.body.style.paddingBottom = ($('#bar').offsetHeight + 24) + 'px';
  document.documentElement.style.setProperty('--dock-h', $('#bar').offsetHeight + 'px');
}).observe($('#bar'));
new ResizeObserver(() => {
  document.documentElement.style.setProperty('--head-h', $('header').offsetHeight + 'px');
}).observe($('header'));

// Relative luminance of an sRGB colour given as [r, g, b] in 0..255.
const linear = c => { c /= 255; return c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4); };
const luminance = ([r, g, b]) => 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
// Text on the accent: white or black, whichever contrasts more with the accent in use.
function accentInk() {
  const root = document.documentElement;
  root.style.removeProperty('--on-acc');
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(getComputedStyle(root).getPropertyValue('--acc').trim());
  if (!m) return;
  const hex = m[1].length === 3 ? [...m[1]].map(c => c + c).join('') : m[1];
  const L = luminance([0, 2, 4].map(k => parseInt(hex.slice(k, k + 2), 16)));
  // Pure white or black: one of them reaches at least 4.58:1 on any colour.
  root.style.setProperty('--on-acc', 1.05 / (L + 0.05) >= (L + 0.05) / 0.05 ? '#fff' : '#000');
}
