'use strict';
// Forgiving search: case, accents, punctuation and word order do not matter.

const CUT = 30;
const CUT_MORE = 120;
const FOLD = { 'ß': 'ss', 'ø': 'o', 'æ': 'ae', 'œ': 'oe', 'đ': 'd', 'ð': 'd', 'ł': 'l', 'þ': 'th', 'ı': 'i' };
const PUNCT = /[^\p{L}\p{N}\p{M}\s]+/gu;

const ASCII = /^[\x00-\x7f]*$/;
function plain(s) {
  const t = String(s ?? '').toLowerCase();
  // Most names are plain ASCII, which folding leaves as they are.
  if (ASCII.test(t)) return t;
  return t.normalize('NFKD').replace(/[\u0300-\u036f]/g, '').replace(/[ßøæœđðłþı]/g, c => FOLD[c]);
}
const squash = s => s.replace(/\s+/g, ' ').trim();
const ASCII_PUNCT = /[^a-z0-9\s]/;

function spell(name) {
  const f = plain(name);
  if (ASCII.test(f) && !ASCII_PUNCT.test(f)) return [squash(f)];
  const a = squash(f.replace(PUNCT, ' '));
  if (!a) return [squash(f)];
  const b = squash(f.replace(PUNCT, ''));
  return a === b ? [a] : [a, b];
}

function words(q) {
  const ws = plain(q).split(/\s+/).filter(Boolean);
  const bare = ws.map(w => w.replace(PUNCT, '')).filter(Boolean);
  return bare.length ? bare : ws;
}

// An entry's text is its own spellings and those of what holds it (an album's artist, a
// track's artist and album), each joined after a space. Tracks share their album's context,
// so a query tests the artist and album names once per album rather than once per track.
// `g`, `w` and `p` keep, for the query numbered g, which words the context holds (bits of w)
// and which start one of its words (bits of p).
// Every entry is of one class, so the ranking loop sees one shape; x and i are an item's
// (playlist, image, doc) and its index.
// Texts are made by join, which gives flat strings of few kinds for the ranking loop.
// `m` marks which of the letters a to z and the digits (five bits for ten) a text holds: a
// word whose marks the text lacks is not in it, which the ranking loop tests before `includes`.
const spaced = spells => [''].concat(spells).join(' ');
function marks(s) {
  let m = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c >= 97 && c <= 122) m |= 1 << (c - 97);
    else if (c >= 48 && c <= 57) m |= 1 << (26 + ((c - 48) % 5));
  }
  return m;
}
const context = spells => { const s = spaced(spells); return { s, m: marks(s), g: 0, w: 0, p: 0 }; };
class Entry {
  constructor(own, c, a, b, t, x, i) {
    this.own = own;
    this.s = spaced(own);
    this.m = marks(this.s);
    this.c = c;
    this.a = a;
    this.b = b;
    this.t = t;
    this.x = x;
    this.i = i;
  }
}
const entry = (own, c, a, b = -1, t = -1) => new Entry(own, c, a, b, t, null, -1);

// The index is built in slices of artists while the page is idle; a search that comes first
// builds the rest at once.
let indexed = null, index = null, indexAt = 0;
function indexSome(until) {
  if (indexed !== lib) { indexed = lib; index = { artists: [], albums: [], tracks: [] }; indexAt = 0; }
  const { artists, albums, tracks } = index, all = lib.artists;
  while (indexAt < all.length && performance.now() < until) {
    for (const end = Math.min(all.length, indexAt + 5); indexAt < end; indexAt++) {
      const a = indexAt, ar = all[a];
      const as = spell(ar.name), ac = context(as);
      artists.push(entry(as, null, a));
      ar.albums.forEach((al, b) => {
        const bs = spell(al.name);
        albums.push(entry(bs, ac, a, b));
        const c = context(as.concat(bs));
        al.tracks.forEach((tr, t) => tracks.push(entry(spell(tr.title), c, a, b, t)));
      });
    }
  }
  return indexAt >= all.length;
}
function searchIndex() {
  indexSome(Infinity);
  return index;
}

// q: the words, the words each after a space, the words joined by spaces, and its number.
let queries = 0;
const queryOf = ws => ({ ws, ms: ws.map(marks), sp: ws.map(w => ' ' + w), joined: ws.join(' '), g: ++queries });
const BITS = 31;
function learn(c, q) {
  c.g = q.g;
  c.w = 0;
  c.p = 0;
  for (let k = 0; k < q.ws.length && k < BITS; k++) {
    if (c.s.includes(q.ws[k])) c.w |= 1 << k;
    if (c.s.includes(q.sp[k])) c.p |= 1 << k;
  }
}
// Whether a context holds word k of the query (or, with `start`, has a word that starts with it).
function holds(c, q, k, start) {
  if (!c || (c.m & q.ms[k]) !== q.ms[k]) return false;
  if (k >= BITS) return c.s.includes(start ? q.sp[k] : q.ws[k]);
  if (c.g !== q.g) learn(c, q);
  return (((start ? c.p : c.w) >>> k) & 1) === 1;
}

// Gives -1 when not every word is in the entry's text, -2 when none is in an own spelling,
// and 0 for a match.
function held(e, q) {
  const s = e.s, c = e.c, ws = q.ws, m = e.m, ms = q.ms;
  let mine = false;
  for (let k = 0; k < ws.length; k++) {
    if ((m & ms[k]) === ms[k] && s.includes(ws[k])) mine = true;
    else if (!holds(c, q, k, false)) return -1;
  }
  return mine ? 0 : -2;
}
// The rank of a match: 0 when an own spelling starts with the query, 1 when every word starts
// a word of the text, else 2.
function rank(e, q) {
  const s = e.s, c = e.c, ws = q.ws, own = e.own;
  for (let i = 0; i < own.length; i++) if (own[i].startsWith(q.joined)) return 0;
  for (let k = 0; k < ws.length; k++) if (!s.includes(q.sp[k]) && !holds(c, q, k, true)) return 2;
  return 1;
}

// The matches of a list in rank order (library order within a rank). Only what is drawn is
// put in order, since a short query can match most of the library: `first(n)` ranks the
// matches until n of rank 0 are found. `pre` keeps, in library order, every entry whose text
// holds all the words; `hits` every match.
class Ranked {
  constructor(q, pre, hits) {
    this.q = q;
    this.pre = pre;
    this.hits = hits;
    this.length = hits.length;
    this.by = [[], [], []];
    this.at = 0;
  }
  first(n) {
    const by = this.by, hits = this.hits;
    while (this.at < hits.length && by[0].length < n) { const e = hits[this.at++]; by[rank(e, this.q)].push(e); }
    return (this.at < hits.length ? by[0] : by[0].concat(by[1], by[2])).slice(0, n);
  }
  // Marks in owns the artists of the matches.
  owners(owns) {
    const hits = this.hits;
    for (let i = 0; i < hits.length; i++) owns[hits[i].a] |= 1;
  }
}
// A query of one letter matches most of the library, so its answers are kept per letter
// instead: how many entries hold it in their own text, the artists that own those, and, in
// library order, the entries with a spelling that starts with it (the best rank). Letters
// are code units, as `includes` and `startsWith` see them.
class Letters {
  constructor(list) {
    this.list = list;
    this.at = 0;
    this.by = new Map();
  }
  some(until) {
    const list = this.list, by = this.by;
    while (this.at < list.length && performance.now() < until) {
      for (const end = Math.min(list.length, this.at + 250); this.at < end; this.at++) {
        const e = list[this.at], s = e.s;
        for (let i = 1; i < s.length; i++) {
          const ch = s[i];
          if (ch === ' ' || s.indexOf(ch) !== i) continue;
          let l = by.get(ch);
          if (!l) by.set(ch, l = { n: 0, owners: [], zero: [] });
          l.n++;
          if (l.owners[l.owners.length - 1] !== e.a) l.owners.push(e.a);
        }
        for (const sp of e.own) {
          const l = sp && by.get(sp[0]);
          if (l && l.zero[l.zero.length - 1] !== e) l.zero.push(e);
        }
      }
    }
    return this.at >= list.length;
  }
}
// The matches of a one-letter query, as Ranked gives them; only a list with fewer entries of
// the best rank than are drawn is ranked whole. Any later query narrows from the whole list.
class Initial {
  constructor(list, ws, l) {
    this.list = list;
    this.ws = ws;
    this.l = l;
    this.length = l ? l.n : 0;
    this.pre = list;
    this.full = null;
  }
  first(n) {
    if (this.l && this.l.zero.length >= n) return this.l.zero.slice(0, n);
    if (!this.full) this.full = ranked(this.list, this.ws);
    return this.full.first(n);
  }
  owners(owns) {
    if (this.l) for (const a of this.l.owners) owns[a] |= 1;
  }
}
let letters = null;
function byLetter(ix, k, list, ws) {
  const at = letters && letters.ix === ix && ws.length === 1 && ws[0].length === 1 && letters[k];
  if (!at || at.list !== list || at.at < list.length) return ranked(list, ws);
  return new Initial(list, ws, at.by.get(ws[0]));
}

function ranked(list, ws) {
  const q = queryOf(ws), pre = [], hits = [];
  for (let i = 0; i < list.length; i++) {
    const r = held(list[i], q);
    if (r === -1) continue;
    pre.push(list[i]);
    if (r === 0) hits.push(list[i]);
  }
  return new Ranked(q, pre, hits);
}

// Builds the index in idle slices, then ranks all of it with the first artists' names, a
// slice at a time, so that the first key typed finds the ranking code as warm as later keys
// do and no key waits behind a long task.
const SLICE_MS = 8;
// Runs f in a task of its own at once: timers that chain are held back 4 ms each, which
// would leave a slow device idle for a third of the time between slices.
const soon = (() => {
  const ch = new MessageChannel(), waiting = [];
  ch.port1.onmessage = () => waiting.shift()();
  return f => { waiting.push(f); ch.port2.postMessage(0); };
})();
function searchWarm() {
  if (!indexSome(performance.now() + SLICE_MS)) { soon(searchWarm); return; }
  const ix = index, jobs = [];
  if (!letters || letters.ix !== ix) letters = { ix, albums: new Letters(ix.albums), tracks: new Letters(ix.tracks) };
  const lt = letters;
  const until = performance.now() + SLICE_MS;
  if (!lt.albums.some(until) || !lt.tracks.some(until)) { soon(searchWarm); return; }
  for (const a of lib.artists.slice(0, 3)) {
    const ws = words(a.name);
    if (ws.length) for (const k of ['artists', 'albums', 'tracks']) jobs.push([ix[k], ws]);
  }
  let j = 0, from = 0;
  const step = () => {
    const until = performance.now() + SLICE_MS;
    // Pieces small enough for a slow device to stay within the slice; a real search ends it.
    while (j < jobs.length && indexed === lib && index === ix && !lastHits && performance.now() < until) {
      const [list, ws] = jobs[j];
      ranked(list.slice(from, from + 500), ws).first(Infinity);
      from += 500;
      if (from >= list.length) { j++; from = 0; }
    }
    if (j < jobs.length && index === ix && !lastHits) soon(step);
  };
  step();
}

// Typing on only narrows what can match: when every earlier word is held by the new word
// in its place (more words may follow), an entry whose text lacked an earlier word
// cannot match now, so only the earlier `pre` entries need ranking.
let lastWords = null, lastHits = null;
function narrows(ws) {
  if (!lastWords || ws.length < lastWords.length) return false;
  for (let k = 0; k < lastWords.length; k++) if (!ws[k].includes(lastWords[k])) return false;
  return true;
}
function hits(ix, ws) {
  const last = lastHits && lastHits.ix === ix && narrows(ws) ? lastHits : null;
  const from = k => (last ? last[k].pre : ix[k]);
  const out = { ix, albums: byLetter(ix, 'albums', from('albums'), ws), tracks: byLetter(ix, 'tracks', from('tracks'), ws), artists: ranked(from('artists'), ws) };
  lastWords = ws;
  lastHits = out;
  return out;
}

const itemEntries = (list, title) => list.map((x, i) => new Entry(spell(title(x)), null, -1, -1, -1, x, i));

let shown = {}, shownFor = null;

// A keystroke draws before its frame only what fills the window, and the rest of each list
// after it, so that its frame lays out and paints about a screen of tiles and rows however
// many match. `room` is the height still to fill; `rest` gathers, per section, what waits.
function onScreen(room, n, grid) {
  if (!room) return n;
  const fit = fits(room.h, grid), k = Math.min(n, fit.n);
  room.h -= 60 + Math.ceil(k / fit.cols) * fit.h;
  return k;
}
let rest = null, restFor = 0;
function drawn(kind, top, k, one) {
  if (k < top.length) rest.push([kind, top.slice(k).map(e => one(e).replace(/^<[a-z]+/, m => m + ' data-later')).join('')]);
  return top.slice(0, k).map(one).join('');
}
// Called once the results are in the view: draws what waits of them after the next frame,
// unless other results were made meanwhile. `resting` holds while some wait.
let resting = false;
function drawRest() {
  const gen = restFor, later = rest;
  rest = null;
  if (!later || !later.length) return;
  resting = true;
  afterFrame(() => {
    if (gen !== restFor) return;
    resting = false;
    for (const [kind, html] of later) {
      const list = $('#view').querySelector('[data-sec="' + kind + '"] > .grid, [data-sec="' + kind + '"] > ol');
      if (list) list.insertAdjacentHTML('beforeend', html);
    }
  });
}

// items: a list, or the Ranked matches of one. draw(top, k) draws the items shown, all but
// the first k of them after the frame.
function section(kind, heading, items, draw, room, grid) {
  if (!items.length) return '';
  const n = Math.min(items.length, shown[kind] || CUT);
  const top = Array.isArray(items) ? items.slice(0, n) : items.first(n);
  let html = '<section class="sec" data-sec="' + kind + '"' + (room ? ' data-now' : '') + '><h2>' + heading + '</h2>' +
    draw(top, onScreen(room, top.length, grid));
  if (items.length > n) {
    html += '<p class="more">' + n + ' of ' + items.length + ' ' + kind +
      ' <button type="button" data-more="' + kind + '">Show more</button></p>';
  }
  return html + '</section>';
}

let drawnBox = null;
function results(q) {
  const fresh = q !== shownFor;
  if (fresh) { shown = {}; shownFor = q; }
  // Any keystroke is drawn a screenful first, a space typed after a word included.
  const typed = fresh || $('#q').value !== drawnBox;
  drawnBox = $('#q').value;
  const ws = words(q);
  const found = hits(searchIndex(), ws);
  const albums = found.albums, tracks = found.tracks;
  const arts = found.artists.first(Infinity);
  // Then the artists that own a matching album or track, in library order.
  const owns = new Uint8Array(lib.artists.length);
  for (const e of arts) owns[e.a] = 2;
  albums.owners(owns);
  tracks.owners(owns);
  for (let a = 0; a < owns.length; a++) if (owns[a] === 1) arts.push({ a });
  const pls = ranked(itemEntries(lib.playlists || [], p => p.name), ws);
  const imgs = ranked(itemEntries(lib.images, x => x.title), ws);
  const docs = ranked(itemEntries(lib.docs, x => x.title), ws);

  const room = typed ? { h: innerHeight - 100 } : null;
  rest = [];
  const html =
    section('artists', 'Artists', arts, (l, k) => '<div class="grid">' + drawn('artists', l, k, e => artistTile(lib.artists[e.a], e.a)) + '</div>', room, true) +
    section('albums', 'Albums', albums, (l, k) => '<div class="grid">' + drawn('albums', l, k, e => {
      const ar = lib.artists[e.a], al = ar.albums[e.b];
      return '<a class="tile" href="#/a/' + e.a + '/' + e.b + '">' + art(pic(al), al.name) + '<b>' + esc(al.name) +
        '</b><small>' + esc(ar.name) + '</small></a>';
    }) + '</div>', room, true) +
    section('tracks', 'Tracks', tracks, (l, k) => '<ol class="tracks found">' + drawn('tracks', l, k, e => {
      const ar = lib.artists[e.a], al = ar.albums[e.b];
      return trackRow(al.tracks[e.t], e.a, e.b, e.t, '<small>' + esc(ar.name) + ' — ' + esc(al.name) + '</small>');
    }) + '</ol>', room, false) +
    section('playlists', 'Playlists', pls, l => plTiles(l.map(e => [e.x, e.i]))) +
    section('images', 'Images', imgs, l => imgGrid(l.map(e => e.x), 0)) +
    section('docs', 'Docs', docs, l => docList(l.map(e => e.x), 0));
  restFor++;
  resting = false;
  if (!html) return '<p class="empty">No matches.</p>';
  return '<h1>' + esc(lib.name) + '</h1>' + html;
}

// Typing waits for a short pause; a hash change in the meantime wins.
let searchTimer = 0;
function cancelSearch() { clearTimeout(searchTimer); searchTimer = 0; }
function runSearch() {
  cancelSearch();
  if (location.hash.length > 2) location.hash = '#/';
  else render();
}
function flushSearch() { if (searchTimer) runSearch(); }

(() => {
  const box = $('#q');
  box.addEventListener('input', () => { cancelSearch(); searchTimer = setTimeout(runSearch, 120); });
  box.addEventListener('keydown', e => {
    if (e.key === 'Enter') flushSearch();
    else if (e.key === 'ArrowDown') {
      flushSearch();
      const first = $('#view').querySelector('a[href], button, [tabindex="0"]');
      if (first) { e.preventDefault(); first.focus(); }
    } else if (e.key === 'Escape') {
      e.preventDefault();
      if (box.value) { box.value = ''; cancelSearch(); render(); }
      else $('#view').focus();
    }
  });
  $('#view').addEventListener('click', e => {
    const btn = e.target.closest('button[data-more]');
    if (!btn) return;
    const kind = btn.dataset.more;
    const from = shown[kind] || CUT;
    shown[kind] = from + CUT_MORE;
    render();
    const sec = $('#view').querySelector('[data-sec="' + kind + '"]');
    const items = sec ? sec.querySelectorAll('.grid > *, ol.tracks > li.row, ul.docs > li') : [];
    const it = items[from];
    if (it) (it.matches('a, [tabindex]') ? it : it.querySelector('a, [tabindex]') || it).focus();
  });
})();
