'use strict';
// Forgiving search: case, accents, punctuation and word order do not matter.

const CUT = 30;
const CUT_MORE = 120;
const FOLD = { 'ß': 'ss', 'ø': 'o', 'æ': 'ae', 'œ': 'oe', 'đ': 'd', 'ð': 'd', 'ł': 'l', 'þ': 'th', 'ı': 'i' };
const PUNCT = /[^\p{L}\p{N}\p{M}\s]+/gu;

function plain(s) {
  return String(s ?? '').toLowerCase().normalize('NFKD').replace(/[\u0300-\u036f]/g, '')
    .replace(/[ßøæœđðłþı]/g, c => FOLD[c]);
}
const squash = s => s.replace(/\s+/g, ' ').trim();

function spell(name) {
  const f = plain(name);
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

const entry = (own, ctx, a, b, t) => ({ own, all: ' ' + ctx.concat(own).join(' '), a, b, t });

let indexed = null, index = null;
function searchIndex() {
  if (indexed === lib && index) return index;
  const artists = [], albums = [], tracks = [];
  lib.artists.forEach((ar, a) => {
    const as = spell(ar.name);
    artists.push(entry(as, [], a));
    ar.albums.forEach((al, b) => {
      const bs = spell(al.name);
      albums.push(entry(bs, as, a, b));
      const ctx = as.concat(bs);
      al.tracks.forEach((tr, t) => tracks.push(entry(spell(tr.title), ctx, a, b, t)));
    });
  });
  indexed = lib;
  index = { artists, albums, tracks };
  return index;
}

// q: the words, the words each after a space, and the words joined by spaces.
// Gives -1 when not every word is in "all", -2 when none is in an own spelling.
function rank(e, q) {
  const all = e.all, own = e.own, ws = q.ws;
  let mine = false;
  for (let k = 0; k < ws.length; k++) {
    const w = ws[k];
    if (!all.includes(w)) return -1;
    if (!mine) for (let s = 0; s < own.length; s++) if (own[s].includes(w)) { mine = true; break; }
  }
  if (!mine) return -2;
  for (let s = 0; s < own.length; s++) if (own[s].startsWith(q.joined)) return 0;
  for (let k = 0; k < ws.length; k++) if (!all.includes(q.sp[k])) return 2;
  return 1;
}
const queryOf = ws => ({ ws, sp: ws.map(w => ' ' + w), joined: ws.join(' ') });

// The matches of a list in rank order (library order within a rank). `pre` keeps, in
// library order, every entry whose "all" text holds all the words.
function ranked(list, ws) {
  const q = queryOf(ws), by = [[], [], []], pre = [];
  for (let i = 0; i < list.length; i++) {
    const r = rank(list[i], q);
    if (r === -1) continue;
    pre.push(list[i]);
    if (r >= 0) by[r].push(list[i]);
  }
  const out = by[0].concat(by[1], by[2]);
  out.pre = pre;
  return out;
}

// Builds the index while the page is idle and ranks it with the first artists' names, so
// that the first key typed finds the ranking code as warm as later keys do.
function searchWarm() {
  const ix = searchIndex();
  for (const a of lib.artists.slice(0, 3)) {
    const ws = words(a.name);
    if (ws.length) for (const k of ['artists', 'albums', 'tracks']) ranked(ix[k], ws);
  }
}

// Typing on only narrows what can match: when every earlier word is held by the new word
// in its place (more words may follow), an entry whose "all" text lacked an earlier word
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
  const out = { ix, albums: ranked(from('albums'), ws), tracks: ranked(from('tracks'), ws), artists: ranked(from('artists'), ws) };
  lastWords = ws;
  lastHits = out;
  return out;
}

const itemEntries = (list, title) => list.map((x, i) => {
  const own = spell(title(x));
  return { own, all: ' ' + own.join(' '), x, i };
});

let shown = {}, shownFor = null;

function section(kind, heading, items, draw) {
  if (!items.length) return '';
  const n = Math.min(items.length, shown[kind] || CUT);
  let html = '<section class="sec" data-sec="' + kind + '"><h2>' + heading + '</h2>' + draw(items.slice(0, n));
  if (items.length > n) {
    html += '<p class="more">' + n + ' of ' + items.length + ' ' + kind +
      ' <button type="button" data-more="' + kind + '">Show more</button></p>';
  }
  return html + '</section>';
}

function results(q) {
  if (q !== shownFor) { shown = {}; shownFor = q; }
  const ws = words(q);
  const found = hits(searchIndex(), ws);
  const albums = found.albums, tracks = found.tracks;
  const arts = found.artists.slice();
  const owns = new Uint8Array(lib.artists.length);
  for (const e of arts) owns[e.a] = 2;
  for (const e of albums) owns[e.a] |= 1;
  for (const e of tracks) owns[e.a] |= 1;
  for (let a = 0; a < owns.length; a++) if (owns[a] === 1) arts.push({ a });
  const pls = ranked(itemEntries(lib.playlists || [], p => p.name), ws);
  const imgs = ranked(itemEntries(lib.images, x => x.title), ws);
  const docs = ranked(itemEntries(lib.docs, x => x.title), ws);

  const html =
    section('artists', 'Artists', arts, l => '<div class="grid">' + l.map(e => artistTile(lib.artists[e.a], e.a)).join('') + '</div>') +
    section('albums', 'Albums', albums, l => '<div class="grid">' + l.map(e => {
      const ar = lib.artists[e.a], al = ar.albums[e.b];
      return '<a class="tile" href="#/a/' + e.a + '/' + e.b + '">' + art(pic(al), al.name) + '<b>' + esc(al.name) +
        '</b><small>' + esc(ar.name) + '</small></a>';
    }).join('') + '</div>') +
    section('tracks', 'Tracks', tracks, l => '<ol class="tracks found">' + l.map(e => {
      const ar = lib.artists[e.a], al = ar.albums[e.b];
      return trackRow(al.tracks[e.t], e.a, e.b, e.t, '<small>' + esc(ar.name) + ' — ' + esc(al.name) + '</small>');
    }).join('') + '</ol>') +
    section('playlists', 'Playlists', pls, l => plTiles(l.map(e => [e.x, e.i]))) +
    section('images', 'Images', imgs, l => imgGrid(l.map(e => e.x), 0)) +
    section('docs', 'Docs', docs, l => docList(l.map(e => e.x), 0));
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
