'use strict';
// The stick's playlists: tiles on home and search, and the playlist views under "#/p".

function plAll() { return (lib.playlists || []).map((p, i) => [p, i]); }

function plKey(i) {
  const list = lib.playlists || [], p = list[i];
  if (p.fav) return 'fav';
  let n = 1;
  for (let k = 0; k < i; k++) if (list[k].name === p.name) n++;
  return encodeURIComponent(p.name) + (n > 1 ? '~' + n : '');
}

const plTracks = p => (Array.isArray(p.rels) ? p.rels : []).map(r => byRel.get(r)).filter(Boolean);

function plTiles(pairs) {
  return '<div class="grid">' + pairs.map(([p, i]) =>
    '<a class="tile" href="#/p/' + esc(plKey(i)) + '">' + placeholder(p.name) + '<b>' + esc(p.name) +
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
  let i = key ? list.findIndex((_, k) => plKey(k) === key) : -1;
  if (i < 0 && /^\d+$/.test(key) && +key < list.length) i = +key;
  if (i < 0) {
    v.innerHTML = list.length ? '<h1>Playlists</h1>' + plTiles(plAll()) : '<p class="empty">No playlists on this stick.</p>';
    return;
  }
  const p = list[i];
  v.innerHTML = '<h1>' + esc(p.name) + '</h1><button type="button" class="play" data-pl="' + i + '">▶ Play</button>' +
    '<ol class="tracks">' + plTracks(p).map((t, k) =>
      '<li class="row" tabindex="0" data-rel="' + esc(t.rel) + '"><span class="n">' + (k + 1) + '</span><span class="t">' +
      esc(t.title) + (t.video ? ' 🎬' : '') + '<small>' + esc(t.sub) + '</small></span><span class="len">' + mmss(t.secs) +
      '</span></li>').join('') + '</ol>';
}
