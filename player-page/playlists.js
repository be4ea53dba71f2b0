'use strict';
// The stick's playlists: tiles on home and search, and the playlist views under "#/p".

function plAll() { return (lib.playlists || []).map((p, i) => [p, i]); }

// Keys are given in one pass over the list with a set of the keys taken, "fav" always held for
// the favourites, so that no name (not "fav", not "Road~2") can take over another list's link.
let plKeyCache = { list: null, keys: [] };
function plKeys() {
  const list = lib.playlists || [];
  if (plKeyCache.list === list && plKeyCache.keys.length === list.length) return plKeyCache.keys;
  const taken = new Set(['fav']), seen = new Map(), keys = new Array(list.length);
  list.forEach((p, i) => {
    if (p.fav) { keys[i] = 'fav'; return; }
    const base = encodeURIComponent(p.name);
    let n = (seen.get(p.name) || 0) + 1;
    let key = n > 1 ? base + '~' + n : base;
    while (taken.has(key)) key = base + '~' + ++n;
    seen.set(p.name, n);
    taken.add(key);
    keys[i] = key;
  });
  plKeyCache = { list, keys };
  return keys;
}
const plKey = i => plKeys()[i];

// The playlist a key selects: its own key first, else digits taken as an index (older links).
function plFind(key) {
  const list = lib.playlists || [];
  const i = key ? plKeys().indexOf(key) : -1;
  if (i >= 0) return i;
  return /^\d+$/.test(key) && +key < list.length ? +key : -1;
}

const plTracks = p => (typeof byRel === 'undefined' ? [] : (Array.isArray(p.rels) ? p.rels : []).map(r => byRel.get(r)).filter(Boolean));

// More than three distinct covers make a 2 × 2 mosaic, fewer the first one, none the placeholder.
function plArt(p) {
  const covers = [...new Set(plTracks(p).map(t => t.cover).filter(Boolean))];
  const img = c => '<img class="art" loading="lazy" alt="" src="' + esc(c) + '" data-ph="' + esc(p.name) + '">';
  if (covers.length > 3) return '<div class="mosaic" aria-hidden="true">' + covers.slice(0, 4).map(img).join('') + '</div>';
  if (covers.length) return img(covers[0]);
  return placeholder(p.name);
}

function plTiles(pairs) {
  return '<div class="grid">' + pairs.map(([p, i]) =>
    '<a class="tile pl" href="#/p/' + esc(plKey(i)) + '">' + plArt(p) + '<b>' + esc(p.name) +
    '</b><small>' + plTracks(p).length + ' tracks</small></a>').join('') + '</div>';
}

function plRow() {
  const all = plAll();
  if (!all.length) return '';
  return '<h2>Playlists' + (all.length > 8 ? ' <a class="all" href="#/p">All</a>' : '') + '</h2>' + plTiles(all.slice(0, 8));
}

function playlists(r) {
  const v = $('#view');
  const key = r.startsWith('/p/') ? r.slice(3).split(/[/?]/)[0] : '';
  const list = lib.playlists || [];
  const i = plFind(key);
  if (i < 0) {
    v.innerHTML = list.length ? '<h1>Playlists</h1>' + plTiles(plAll()) : '<p class="empty">No playlists on this stick.</p>';
    return;
  }
  const p = list[i], tracks = plTracks(p);
  v.innerHTML = '<h1>' + esc(p.name) + '</h1><p class="pl-head"><button type="button" class="play" data-pl="' + i + '">▶ Play</button></p>' +
    (tracks.length ? '' : '<p class="empty">' + (p.rels.length ? 'None of this playlist\'s files is on this stick.' : 'This playlist is empty.') + '</p>') +
    '<ol class="tracks" data-pl="' + i + '">' + tracks.map((t, k) =>
      '<li class="row" tabindex="0" data-k="' + k + '" data-rel="' + esc(t.rel) + '"><span class="n">' + (k + 1) + '</span><span class="t">' +
      esc(t.title) + (t.video ? ' 🎬' : '') + '<small>' + esc(t.sub) + '</small></span><span class="len">' + mmss(t.secs) +
      '</span></li>').join('') + '</ol>';
}

// The one call through which playlists start playing.
function plPlay(tracks, k) {
  if (!tracks.length || typeof play !== 'function') return;
  play(tracks, k);
}
const shuffleOn = () => typeof mode !== 'undefined' && !!mode && !!mode.shuffle;

$('#view').addEventListener('click', e => {
  const btn = e.target.closest('button[data-pl]');
  const row = !btn && e.target.closest('ol.tracks[data-pl] > li.row');
  if (!btn && !row) return;
  if (row && e.target.closest('button, a')) return;
  const p = (lib.playlists || [])[+(btn || row.parentElement).dataset.pl];
  if (!p) return;
  const tracks = plTracks(p);
  if (btn) plPlay(tracks, shuffleOn() ? Math.floor(Math.random() * tracks.length) : 0);
  else plPlay(tracks, +row.dataset.k);
});
