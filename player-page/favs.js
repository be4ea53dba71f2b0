'use strict';
// Favourites, kept in this browser only: a playlist in first place, hearts on rows and in the
// dock, and the download as an .m3u file.

const FAV_NAME = '♥ Favourites';
const favList = () => stored('kq-favs', v => Array.isArray(v) && v.every(x => typeof x === 'string')) || [];
const playingRel = () => (at >= 0 && queue[at] ? queue[at].rel : null);

// Rebuilds the favourites playlist at the front of the library's playlists.
function favSync() {
  const favs = favList().filter(r => byRel.has(r));
  const rest = (lib.playlists || []).filter(p => !p.fav);
  if (favs.length) lib.playlists = [{ name: FAV_NAME, rels: favs, fav: true }, ...rest];
  else if (lib.playlists) lib.playlists = rest;
  $('#pll').hidden = !(lib.playlists && lib.playlists.length);
}

function favBtn() {
  const b = $('#fav'), rel = playingRel();
  const on = rel !== null && favList().includes(rel);
  b.disabled = rel === null;
  b.textContent = on ? '♥' : '♡';
  b.setAttribute('aria-pressed', String(on));
}

// Changes only what differs, so the view's observer settles after one pass.
function heart(btn, on) {
  const text = on ? '♥' : '♡';
  if (btn.textContent !== text) btn.textContent = text;
  if (btn.getAttribute('aria-pressed') !== String(on)) btn.setAttribute('aria-pressed', String(on));
}

// Every track row of the view gets a heart that toggles its track without playing it.
function favRows() {
  const favs = new Set(favList());
  for (const row of $('#view').querySelectorAll('li.row[data-rel]')) {
    let btn = row.querySelector(':scope > button.heart');
    if (!btn) {
      btn = document.createElement('button');
      btn.type = 'button';
      btn.className = 'rb heart';
      btn.title = 'Favourite';
      const t = typeof trackOf === 'function' ? trackOf(row) : null;
      btn.setAttribute('aria-label', 'Favourite: ' + ((t && t.title) || (row.querySelector('.t') || {}).textContent || 'this track'));
      btn.addEventListener('click', e => { e.stopPropagation(); favToggle(row.dataset.rel); });
      const len = row.querySelector(':scope > .len');
      if (len) len.before(btn); else row.append(btn);
    }
    heart(btn, favs.has(row.dataset.rel));
  }
}

// Whether the current route shows playlists: home, search results or a playlists view.
function plShown() {
  const r = location.hash.slice(1) || '/';
  return r.startsWith('/p') || !/^\/(a\/\d|images$|docs$|d\/)/.test(r);
}

function favToggle(rel = playingRel()) {
  if (!rel) return;
  const favs = favList(), k = favs.indexOf(rel);
  if (k >= 0) favs.splice(k, 1); else favs.push(rel);
  if (!store('kq-favs', favs)) return;
  favSync();
  favBtn();
  favRows();
  if (plShown()) {
    const y = window.scrollY, had = document.activeElement;
    const rel0 = had && had.closest && had.closest('li.row') ? had.closest('li.row').dataset.rel : null;
    render();
    window.scrollTo(0, y);
    // Keep the focus on the row (or its heart) that was used, when it is still there.
    const row = rel0 && $('#view').querySelector('li.row[data-rel="' + CSS.escape(rel0) + '"]');
    if (row) (had.classList.contains('heart') ? row.querySelector('button.heart') || row : row).focus({ preventScroll: true });
  }
}

// No line of the file may be split by a name holding a line break or another control character.
const m3uText = s => String(s ?? '').replace(/[\u0000-\u001f\u007f-\u009f\u2028\u2029]/g, ' ');

function favM3u() {
  const lines = ['#EXTM3U'];
  for (const rel of favList()) {
    const t = byRel.get(rel);
    if (!t) continue;
    const secs = typeof t.secs === 'number' && isFinite(t.secs) ? Math.round(t.secs) : 0;
    lines.push('#EXTINF:' + secs + ',' + m3uText(t.artist + ' - ' + t.title), m3uText(t.rel));
  }
  const blob = new Blob([lines.join('\r\n') + '\r\n'], { type: 'audio/x-mpegurl' });
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = 'Favourites.m3u';
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

// The favourites page gets its download button once.
function favExport() {
  // After the last heart goes the same route shows all playlists, which have no download.
  if (location.hash !== '#/p/fav' || !(lib.playlists || []).some(p => p.fav)) return;
  const h1 = $('#view > h1');
  if (!h1 || h1.querySelector('button.m3u')) return;
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'm3u';
  b.textContent = '⤓ .m3u';
  b.title = 'Download as an .m3u playlist';
  b.addEventListener('click', favM3u);
  h1.append(' ', b);
}

new MutationObserver(() => { favRows(); favExport(); }).observe($('#view'), { childList: true, subtree: true });
$('#fav').addEventListener('click', () => favToggle());

// The favourites playlist is built as soon as the track index exists, then the views that
// show playlists are drawn again.
{
  const built = buildIndex;
  buildIndex = function () {
    built();
    favSync();
    favBtn();
    if (lib.playlists && lib.playlists.length && plShown()) render();
  };
}

// The dock's heart follows the playing track.
new MutationObserver(favBtn).observe($('#np-title'), { childList: true, characterData: true, subtree: true });

document.addEventListener('keydown', e => {
  if (e.key !== 'h' || e.ctrlKey || e.metaKey || e.altKey || inField(document.activeElement) || !$('#lb').hidden) return;
  e.preventDefault();
  favToggle();
});
