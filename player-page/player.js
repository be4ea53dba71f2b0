'use strict';
// The track index, starting playback from the views, volume, ReplayGain, speed, resume,
// the media session, the Up next panel, the sleep timer and recently played.

// rel -> the track with its artist, album, dock subtitle and cover URL.
let byRel = new Map();
let artistLists = new Map();
function buildIndex() {
  byRel = new Map();
  artistLists = new Map();
  for (const ar of lib.artists) {
    for (const al of ar.albums) {
      const p = pic(al), sub = ar.name + ' — ' + al.name, cover = p ? url(p) : null;
      for (const t of al.tracks) {
        if (!byRel.has(t.rel)) byRel.set(t.rel, { ...t, sub, artist: ar.name, album: al.name, cover });
      }
    }
  }
}

// The tracks of artist i in album order; the same list object each time, so that another
// row of the artist keeps the queue and its order.
function artistList(i) {
  let list = artistLists.get(i);
  if (!list) {
    const a = lib.artists[i];
    list = a ? a.albums.flatMap(al => al.tracks).map(t => byRel.get(t.rel)).filter(Boolean) : [];
    artistLists.set(i, list);
  }
  return list;
}
const randomIndex = n => Math.floor(Math.random() * n);

// A track row that carries artist indices plays its artist's tracks from itself.
function playRow(row) {
  if (!row || row.dataset.a === undefined) return false;
  const list = artistList(+row.dataset.a);
  const k = list.findIndex(t => t.rel === row.dataset.rel);
  if (k < 0) return false;
  play(list, k);
  return true;
}

$('#view').addEventListener('click', e => {
  const b = e.target.closest('button');
  const m = /^#\/a\/(\d+)/.exec(location.hash);
  if (b && b.classList.contains('play') && m && (b.dataset.play !== undefined || b.dataset.shuffle !== undefined)) {
    const list = artistList(+m[1]);
    if (!list.length) return;
    // Each Shuffle, and each shuffled Play all, is a new pass over every track.
    if (b.dataset.shuffle !== undefined) {
      if (!mode.shuffle) modes('shuffle');
      play(list, randomIndex(list.length), { fresh: true });
    } else if (b.dataset.play === 'all') {
      play(list, mode.shuffle ? randomIndex(list.length) : 0, { fresh: mode.shuffle });
    } else {
      const al = lib.artists[+m[1]].albums[+b.dataset.play];
      const first = al && al.tracks[0];
      const k = first ? list.findIndex(t => t.rel === first.rel) : -1;
      if (k >= 0) play(list, k);
    }
    return;
  }
  if (b) return;
  playRow(e.target.closest('li.row[data-rel]'));
});

// Volume: the user's volume v and mute; both elements play at v × gainF.
let gainF = 1;
let userVol = 1;
function setVol(v, m) {
  v = Math.min(1, Math.max(0, Math.round(v * 1000) / 1000));
  userVol = v;
  for (const el of [audio, video]) {
    const want = v * gainF;
    if (Math.abs(el.volume - want) > 0.000001) el.volume = want;
    if (el.muted !== !!m) el.muted = !!m;
  }
  store('kq-vol', { v, m: !!m });
}
for (const el of [audio, video]) el.addEventListener('volumechange', () => setVol(el.volume / gainF, el.muted));
{
  const s = stored('kq-vol', x => isObj(x) && typeof x.v === 'number' && x.v >= 0 && x.v <= 1 && (x.m === undefined || typeof x.m === 'boolean'));
  if (s) setVol(s.v, s.m);
}

let readoutTimer = 0;
function readout(text) {
  const r = $('#vol');
  r.textContent = text;
  r.hidden = false;
  clearTimeout(readoutTimer);
  readoutTimer = setTimeout(() => { r.hidden = true; }, 1500);
}

// A volume step (and mute toggle), shown in the readout.
function vol(stepBy, toggleMute) {
  const v = Math.round(Math.min(1, Math.max(0, audio.volume / gainF + stepBy)) * 10) / 10;
  const m = toggleMute ? !audio.muted : audio.muted;
  setVol(v, m);
  readout(m ? 'Muted' : 'Volume ' + Math.round(v * 100) + '%');
}

function speed(stepBy) {
  const r = Math.min(2, Math.max(0.5, Math.round((audio.defaultPlaybackRate + stepBy) * 4) / 4));
  for (const el of [audio, video]) { el.defaultPlaybackRate = r; el.playbackRate = r; }
  readout('Speed ' + r + '×');
}

// ReplayGain of queue index k: the album gain between neighbours of the same album in
// unshuffled order, else the track gain; null when off or without a tag.
function gainOf(k) {
  const t = queue[k];
  if (!mode.rg || !t) return null;
  if (!mode.shuffle && typeof t.ag === 'number') {
    const p = order.indexOf(k);
    const same = j => { const x = queue[order[j]]; return !!x && x.album === t.album && x.artist === t.artist; };
    if (p >= 0 && (same(p - 1) || same(p + 1))) return { g: t.ag, kind: 'album' };
  }
  if (typeof t.gain === 'number') return { g: t.gain, kind: 'track' };
  return null;
}
function gainTag(k) {
  const g = gainOf(k);
  return g ? ' ' + g.kind + ' ' + (g.g / 100).toFixed(1).replace('-', '\u2212') + ' dB' : '';
}
function gainSet() {
  const g = gainOf(at);
  gainF = g ? Math.min(1, Math.max(0.05, Math.pow(10, g.g / 2000))) : 1;
  setVol(userVol, audio.muted);
}
for (const el of [audio, video]) el.addEventListener('loadstart', gainSet);
function rgToggle() {
  mode.rg = !mode.rg;
  store('kq-mode', mode);
  $('#rg').setAttribute('aria-pressed', String(mode.rg));
  gainSet();
  readout('ReplayGain ' + (mode.rg ? 'on' : 'off'));
  document.dispatchEvent(new Event('kq-rg'));
}
$('#rg').addEventListener('click', rgToggle);
$('#rg').setAttribute('aria-pressed', String(mode.rg));

// Seeks the current element by a number of seconds, or to a tenth of its length.
function seekBy(secs) {
  const el = current(), len = el.duration;
  if (!isFinite(len)) return;
  el.currentTime = Math.min(len, Math.max(0, el.currentTime + secs));
}
function seekTenth(d) {
  const el = current();
  if (isFinite(el.duration) && el.duration > 0) el.currentTime = el.duration * d / 10;
}

// Resume point: the queue's paths, the current path and the seconds into it. The paths are
// serialised once per queue and nothing is written when nothing changed.
let relsOf = { q: null, n: -1, json: '' };
let lastResume = '';
function remember() {
  const t = queue[at];
  if (!t) return;
  if (relsOf.q !== queue || relsOf.n !== queue.length) relsOf = { q: queue, n: queue.length, json: JSON.stringify(queue.map(x => x.rel)) };
  const text = '{"rels":' + relsOf.json + ',"at":' + JSON.stringify(t.rel) + ',"t":' + Math.floor(current().currentTime || 0) + '}';
  if (text === lastResume) return;
  try { localStorage.setItem('kq-resume', text); lastResume = text; } catch { /* storage off */ }
}
function forget() { unstore('kq-resume'); lastResume = ''; }

let resumeAt = null; // { rel, t } of an explicit Resume, which wins over a saved spot
function offerResume() {
  const s = stored('kq-resume', v => isObj(v) && Array.isArray(v.rels) && v.rels.every(r => typeof r === 'string') &&
    typeof v.at === 'string' && typeof v.t === 'number' && v.t >= 0);
  if (!s) return;
  const list = s.rels.map(r => byRel.get(r)).filter(Boolean);
  if (!list.length) { forget(); return; }
  let k = list.findIndex(t => t.rel === s.at);
  const secs = k < 0 ? 0 : Math.floor(s.t);
  if (k < 0) k = 0;
  const b = $('#resume');
  b.textContent = 'Resume ' + list[k].title + ' at ' + mmss(secs);
  b.hidden = false;
  b.onclick = () => {
    b.hidden = true;
    resumeAt = { rel: list[k].rel, t: secs };
    play(list, k);
  };
  b.focus({ preventScroll: true });
}
for (const el of [audio, video]) {
  el.addEventListener('loadedmetadata', () => {
    const t = queue[at];
    if (!resumeAt || resumeAt.done || el !== current() || !t || t.rel !== resumeAt.rel) return;
    el.currentTime = Math.min(resumeAt.t, el.duration || resumeAt.t);
    resumeAt.done = true; // kept until the next start, so that no saved spot overrides it
  });
}
onPlay((t) => {
  $('#resume').hidden = true;
  if (resumeAt && (resumeAt.done || resumeAt.rel !== t.rel)) resumeAt = null;
});
let rememberedAt = 0;
for (const el of [audio, video]) {
  el.addEventListener('timeupdate', () => {
    if (el !== current() || el.paused || Date.now() - rememberedAt < 5000) return;
    rememberedAt = Date.now();
    remember();
  });
  el.addEventListener('pause', () => { if (el === current() && !el.ended) remember(); });
}
document.addEventListener('visibilitychange', () => {
  if (document.hidden && !current().paused) remember();
});

// Recently played: (artist, album) pairs, newest first, each once, at most 8.
function recent() {
  const v = stored('kq-recent', x => Array.isArray(x));
  return v ? v.filter(x => isObj(x) && typeof x.a === 'string' && typeof x.b === 'string') : [];
}
function played(t) {
  if (!t.artist) return;
  const list = [{ a: t.artist, b: t.album }, ...recent().filter(x => x.a !== t.artist || x.b !== t.album)].slice(0, 8);
  store('kq-recent', list);
}
onPlay(played);
function recentRow() {
  const tiles = [];
  for (const x of recent()) {
    const i = lib.artists.findIndex(a => a.name === x.a);
    const j = i < 0 ? -1 : lib.artists[i].albums.findIndex(al => al.name === x.b);
    if (j < 0) continue;
    const al = lib.artists[i].albums[j];
    tiles.push('<a class="tile" href="#/a/' + i + '/' + j + '">' + art(pic(al), al.name) + '<b>' + esc(al.name) +
      '</b><small>' + esc(x.a) + '</small></a>');
  }
  return tiles.length ? '<h2>Recently played</h2><div class="grid recent">' + tiles.join('') + '</div>' : '';
}

// The dock's small cover and the system's media controls.
const hasSession = 'mediaSession' in navigator;
onPlay(t => {
  const img = $('#np-art');
  if (t.cover) { img.src = t.cover; img.hidden = false; } else { img.removeAttribute('src'); img.hidden = true; }
  if (!hasSession || typeof MediaMetadata === 'undefined') return;
  navigator.mediaSession.metadata = new MediaMetadata({
    title: t.title, artist: t.artist || '', album: t.album || '',
    artwork: t.cover ? [{ src: new URL(t.cover, location.href).href }] : [],
  });
});
function sessionTitle(text) {
  if (hasSession && navigator.mediaSession.metadata) navigator.mediaSession.metadata.title = text;
}
function seekTo(secs) {
  const el = current(), len = isFinite(el.duration) ? el.duration : 0;
  if (!el.currentSrc || !len) return;
  el.currentTime = Math.min(len, Math.max(0, secs));
  document.dispatchEvent(new Event('kq-seek'));
}
// Next and previous of the system controls; chapters replace them where an item has some.
let sessionStep = d => step(d);
if (hasSession) {
  const on = (name, f) => { try { navigator.mediaSession.setActionHandler(name, f); } catch { /* not offered */ } };
  on('play', () => current().play().catch(() => {}));
  on('pause', () => current().pause());
  on('nexttrack', () => sessionStep(1));
  on('previoustrack', () => sessionStep(-1));
  on('seekto', d => seekTo(d.seekTime));
  on('seekbackward', d => seekBy(-(d.seekOffset || 10)));
  on('seekforward', d => seekBy(d.seekOffset || 10));
  const position = e => {
    const el = e.target;
    if (el !== current() || !isFinite(el.duration) || !(el.duration > 0)) return;
    try {
      navigator.mediaSession.setPositionState({ duration: el.duration, position: Math.min(el.currentTime, el.duration), playbackRate: el.playbackRate || 1 });
    } catch { /* a state the browser refuses */ }
  };
  for (const el of [audio, video]) for (const ev of ['loadedmetadata', 'ratechange', 'seeked', 'play', 'pause']) el.addEventListener(ev, position);
}

// The dock's buttons and the play symbol.
$('#prev').addEventListener('click', () => step(-1));
$('#next').addEventListener('click', () => step(1));
$('#play').addEventListener('click', toggle);
$('#shuf').addEventListener('click', () => modes('shuffle'));
$('#rep').addEventListener('click', () => modes('repeat'));
function playSymbol() {
  const el = current();
  $('#play').textContent = el.paused ? '▶' : '⏸';
}
for (const el of [audio, video]) {
  for (const ev of ['play', 'playing', 'pause', 'emptied']) el.addEventListener(ev, playSymbol);
}

// Up next: the tracks after the current one in play order (and, with repeat all, those
// before it), at most 50 rows.
const UPNEXT_MAX = 50;
function upnextRows() {
  const n = order.length;
  if (!n || at < 0) return [];
  const p = order.indexOf(at);
  const rows = [];
  for (let k = p + 1; k < n && rows.length < UPNEXT_MAX; k++) rows.push(order[k]);
  if (mode.repeat === 'all') for (let k = 0; k < p && rows.length < UPNEXT_MAX; k++) rows.push(order[k]);
  return rows;
}
function upnext() {
  const panel = $('#upnext');
  if (panel.hidden) return;
  const list = panel.querySelector('ol.tracks');
  const rows = upnextRows();
  const isPick = k => typeof picks !== 'undefined' && picks.set.has(k) && picks.q === queue;
  list.innerHTML = rows.map(k => {
    const t = queue[k];
    return '<li class="row" tabindex="0" data-q="' + k + '" data-rel="' + esc(t.rel) + '"><span class="t">' +
      (isPick(k) ? '⤵ ' : '') + esc(t.title) + '<small>' + esc(t.album || '') + esc(gainTag(k)) + '</small></span>' +
      '<button type="button" class="rb" data-un="' + k + '" title="Remove from Up next" aria-label="Remove from Up next: ' +
      esc(t.title || 'this track') + '">✕</button></li>';
  }).join('') || '<li class="none">' + (queue.length ? 'Nothing after this track.' : 'Nothing queued.') + '</li>';
  if (typeof spotBars === 'function') spotBars(list);
}
function upnextShow(show) {
  const panel = $('#upnext');
  panel.hidden = !show;
  $('#upn').setAttribute('aria-pressed', String(show));
  upnext();
}
$('#upn').addEventListener('click', () => upnextShow($('#upnext').hidden));
// The body says when a side panel is open, so that the view makes room for it.
{
  const sides = [$('#upnext'), $('#lyr')];
  const seen = new MutationObserver(() => document.body.classList.toggle('side', sides.some(x => !x.hidden)));
  for (const x of sides) seen.observe(x, { attributes: true, attributeFilter: ['hidden'] });
}

$('#upnext').addEventListener('click', e => {
  const un = e.target.closest('button[data-un]');
  if (un) { unqueue(+un.dataset.un); return; }
  const row = e.target.closest('li.row[data-q]');
  if (row) play(queue, +row.dataset.q);
});
onPlay(() => upnext());

// Sleep timer: off, 15, 30, 60 minutes, end of track, end of chapter.
const SLEEPS = ['off', 15, 30, 60, 'track', 'chapter'];
let sleepMode = 'off';
let sleepEnd = 0;
function sleepSet(m) {
  sleepMode = m;
  sleepEnd = typeof m === 'number' ? Date.now() + m * 60000 : 0;
  const b = $('#zz');
  b.textContent = typeof m === 'number' ? '💤' + m : m === 'track' ? '⏹' : m === 'chapter' ? '📖' : '💤';
  b.setAttribute('aria-pressed', String(m !== 'off'));
  b.title = 'Sleep timer (z): ' + (typeof m === 'number' ? m + ' min' : m === 'track' ? 'end of track' : m === 'chapter' ? 'end of chapter' : 'off');
}
function sleepNext() {
  let k = SLEEPS.indexOf(sleepMode);
  do k = (k + 1) % SLEEPS.length; while (SLEEPS[k] === 'chapter' && !(typeof hasChapters === 'function' && hasChapters()));
  sleepSet(SLEEPS[k]);
}
// The timer pausing playback: it goes back to off.
function sleepFire() {
  current().pause();
  sleepSet('off');
}
$('#zz').addEventListener('click', sleepNext);
setInterval(() => { if (sleepEnd && Date.now() >= sleepEnd) sleepFire(); }, 1000);

// An ended track steps on; the sleep timer at a track's (or chapter's) end leaves the next paused.
for (const el of [audio, video]) {
  el.addEventListener('ended', () => {
    if (el !== current()) return;
    const stop = sleepMode === 'track' || sleepMode === 'chapter';
    if (stop) sleepSet('off');
    step(1, true, { paused: stop });
  });
}

// The page's own keys of volume, speed, seeking, Up next and the sleep timer.
document.addEventListener('keydown', e => {
  if (e.ctrlKey || e.metaKey || e.altKey || e.defaultPrevented || inField(document.activeElement)) return;
  if (!$('#lb').hidden) return;
  const k = e.key;
  const acts = {
    '+': () => vol(0.1), '=': () => vol(0.1), '-': () => vol(-0.1), 'm': () => vol(0, true),
    '<': () => speed(-0.25), '>': () => speed(0.25), ',': () => seekBy(-10), '.': () => seekBy(10),
    'q': () => upnextShow($('#upnext').hidden), 'z': sleepNext,
  };
  if (acts[k]) { acts[k](); e.preventDefault(); return; }
  if (/^[0-9]$/.test(k)) { seekTenth(+k); e.preventDefault(); }
});

modes();
