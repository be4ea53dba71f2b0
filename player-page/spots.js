'use strict';
// Resume spots of long items, the home Continue row, and the last view.

const LONG = 600;
const spotsAll = () => stored('kq-spots', v => isObj(v)) || {};
const spotOf = (all, rel) => (typeof all[rel] === 'number' && isFinite(all[rel]) && all[rel] >= 0 ? all[rel] : null);

// Each element is bound to the track whose metadata it loaded; a long item seeks to its spot
// (unless an explicit Resume chose the start).
const bound = new Map();
for (const el of [audio, video]) {
  el.addEventListener('loadedmetadata', () => {
    const t = queue[at];
    if (el !== current() || !t) return;
    bound.set(el, t.rel);
    const len = lenOf(el);
    if (len < LONG || (resumeAt && resumeAt.rel === t.rel)) return;
    const s = spotOf(spotsAll(), t.rel);
    if (s === null || s < 1 || s > len - 60) return;
    el.currentTime = s;
    readout('Resumed at ' + mmss(s));
  });
  el.addEventListener('emptied', () => bound.delete(el));
}

// Keeps the spot of a bound long item: gone when barely begun, ended or nearly done.
function spotKeep(el) {
  const rel = bound.get(el), len = lenOf(el);
  if (!rel || len < LONG) return;
  const all = spotsAll();
  delete all[rel];
  const t = el.currentTime || 0;
  if (t > 30 && !el.ended && len - t > 60) all[rel] = Math.floor(t);
  const keys = Object.keys(all);
  for (const k of keys.slice(0, Math.max(0, keys.length - 100))) delete all[k];
  store('kq-spots', all);
  spotBars(document);
}
let spotKept = 0;
for (const el of [audio, video]) {
  el.addEventListener('timeupdate', () => {
    if (el.paused || Date.now() - spotKept < 15000) return;
    spotKept = Date.now();
    spotKeep(el);
  });
  el.addEventListener('pause', () => spotKeep(el));
  el.addEventListener('ended', () => spotKeep(el));
}
// The pause that play() makes lands after the new source is set, when the old length is gone,
// so the playing item's spot is kept before the switch, and when the page is left. Only the
// current element: the other one was kept when it paused, and keeping it again would make it
// the newest.
const spotKeepNow = () => spotKeep(current());
onLeave(spotKeepNow);
document.addEventListener('visibilitychange', () => { if (document.hidden) spotKeepNow(); });
window.addEventListener('pagehide', spotKeepNow);

// Rows with a spot show how far they were played.
function spotBars(root) {
  const all = spotsAll();
  for (const row of root.querySelectorAll('li.row[data-rel]')) {
    const t = byRel.get(row.dataset.rel), s = spotOf(all, row.dataset.rel);
    if (s !== null && t && typeof t.secs === 'number' && t.secs > 0) {
      row.classList.add('spot');
      row.style.setProperty('--spot', Math.min(1, s / t.secs).toFixed(3));
      row.title = 'Left at ' + mmss(s);
    } else if (row.classList.contains('spot')) {
      row.classList.remove('spot');
      row.style.removeProperty('--spot');
      row.removeAttribute('title');
    }
  }
}
new MutationObserver(() => spotBars($('#view'))).observe($('#view'), { childList: true });

// The Continue row of home: the newest five spots whose tracks are here.
let contIndexed = false;
function contRow() {
  if (!byRel.size && lib.artists.length && !contIndexed) { contIndexed = true; setTimeout(() => { if ($('#home')) render(); }, 0); }
  const all = spotsAll(), chs = stored('kq-spotch', isObj) || {};
  const rows = [];
  for (const rel of Object.keys(all).reverse()) {
    const t = byRel.get(rel), s = spotOf(all, rel);
    if (!t || s === null) continue;
    const w = where(rel);
    if (!w) continue;
    const bits = [];
    if (typeof chs[rel] === 'string' && chs[rel]) bits.push(esc(chs[rel]));
    if (typeof t.secs === 'number' && t.secs > s) bits.push(mmss(t.secs - s) + ' left');
    rows.push('<li class="row cont" tabindex="0" data-a="' + w[0] + '" data-b="' + w[1] + '" data-t="' + w[2] + '" data-rel="' + esc(rel) +
      '"><span class="t">' + esc(t.title) + (t.video ? ' 🎬' : '') + (bits.length ? '<small>' + bits.join(' · ') + '</small>' : '') +
      '</span><button type="button" class="rb forget" title="Forget (Delete)" aria-label="Forget (Delete): ' + esc(t.title || 'this track') + '">✕</button></li>');
    if (rows.length === 5) break;
  }
  return rows.length ? '<h2>Continue</h2><ol class="tracks cont">' + rows.join('') + '</ol>' : '';
}
// The artist, album and track indices of a path.
function where(rel) {
  for (let a = 0; a < lib.artists.length; a++) {
    const als = lib.artists[a].albums;
    for (let b = 0; b < als.length; b++) {
      const k = als[b].tracks.findIndex(t => t.rel === rel);
      if (k >= 0) return [a, b, k];
    }
  }
  return null;
}
function spotForget(row) {
  const rows = [...document.querySelectorAll('#view ol.cont li.row')];
  const k = rows.indexOf(row);
  const all = spotsAll();
  delete all[row.dataset.rel];
  store('kq-spots', all);
  render();
  const now = [...document.querySelectorAll('#view ol.cont li.row')];
  (now[k] || now[k - 1] || $('#view')).focus({ preventScroll: true });
}
$('#view').addEventListener('click', e => {
  const b = e.target.closest('ol.cont button.forget');
  if (!b) return;
  e.stopPropagation();
  spotForget(b.closest('li.row'));
}, true);
$('#view').addEventListener('keydown', e => {
  const row = e.target.closest && e.target.closest('ol.cont li.row');
  if (!row || e.target !== row || e.key !== 'Delete') return;
  e.preventDefault();
  spotForget(row);
});

// Opened without a hash: go back to the last artist, album, images or docs view.
(() => {
  if (location.hash && location.hash !== '#') return;
  const h = stored('kq-view', v => typeof v === 'string');
  if (h && /^#\/(a\/\d+(\/\d+)?|images|docs)$/.test(h)) {
    history.replaceState(null, '', h);
    lastHash = location.hash;
  }
})();
