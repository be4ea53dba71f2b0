'use strict';
// Chapters of the playing item: a row of steps and a list in Now Playing or under the video,
// ticks on the seek bar, a chapters text track, and the end-of-chapter sleep setting.

const CHAP_MIN = 300;
const chap = { rel: null, list: [], shown: -1 };

// Keeps entries with a finite start of 0 or more, sorted; fewer than 2 are no chapters.
function chapClean(raw) {
  if (!Array.isArray(raw)) return [];
  const list = raw.filter(c => isObj(c) && typeof c.t === 'number' && isFinite(c.t) && c.t >= 0)
    .map(c => ({ t: c.t, n: c.n == null ? '' : String(c.n) }))
    .sort((a, b) => a.t - b.t);
  return list.length < 2 ? [] : list;
}
const chapName = k => chap.list[k].n || 'Chapter ' + (k + 1);
const hms = s => {
  s = Math.floor(s);
  return s >= 3600 ? Math.floor(s / 3600) + ':' + String(Math.floor(s / 60) % 60).padStart(2, '0') + ':' + String(s % 60).padStart(2, '0') : mmss(s);
};
function hasChapters() { return chap.list.length > 0 && !!queue[at] && chap.rel === queue[at].rel; }

// The chapter playing at secs (the first one before its start too).
function chapAt(secs) {
  let k = 0;
  for (let j = 1; j < chap.list.length; j++) if (chap.list[j].t <= secs) k = j;
  return k;
}

document.body.insertAdjacentHTML('beforeend',
  '<div id="nowp-ch" hidden><button type="button" class="ch-prev" aria-label="Previous chapter" title="Previous chapter ([)">⏪</button>' +
  '<button type="button" class="ch-name" aria-live="polite" title="All chapters (c)"></button>' +
  '<button type="button" class="ch-next" aria-label="Next chapter" title="Next chapter (])">⏩</button></div>' +
  '<div id="nowp-chl" role="list" aria-label="Chapters" hidden></div>');
const chRow = $('#nowp-ch'), chList = $('#nowp-chl'), chNameBtn = chRow.querySelector('.ch-name');

// Puts the row and list under the video for a video, else into Now Playing after its times.
function chapPlace() {
  const t = queue[at];
  const home = t && t.video ? $('#vbar') : $('#nowp .np-times');
  if (home && chRow.previousElementSibling !== home) { home.after(chRow); chRow.after(chList); }
}

async function chapLoad() {
  chapPlace();
  const t = queue[at];
  const rel = t ? t.rel : null;
  if (rel === chap.rel) return;
  chap.rel = rel;
  chap.list = [];
  chap.shown = -1;
  chapList(false);
  chapShow();
  if (!t || (typeof t.secs === 'number' && t.secs < CHAP_MIN)) return;
  let raw = null;
  if (Array.isArray(t.ch)) raw = t.ch;
  else if (/^https?:$/.test(location.protocol)) {
    try {
      const r = await fetch('chapters/' + url(t.rel));
      raw = r.ok ? await r.json() : [];
    } catch { raw = null; }
  }
  if (chap.rel !== rel || !Array.isArray(raw)) return;
  chap.list = chapClean(raw);
  chapShow();
  chapTick();
}

// Shows the row, ticks on the Now Playing seek bar and the chapters text track.
function chapShow() {
  const t = queue[at];
  const el = current(), len = lenOf(el);
  chRow.hidden = !chap.list.length;
  $('#screen').classList.toggle('chap', !!(t && t.video && chap.list.length));
  const seek = $('#nowp-seek');
  if (seek) {
    for (const x of seek.querySelectorAll('.tick')) x.remove();
    if (len) for (const c of chap.list.slice(1)) {
      const i = document.createElement('span');
      i.className = 'tick';
      i.style.left = Math.min(100, c.t / len * 100).toFixed(2) + '%';
      seek.append(i);
    }
  }
  let tr = [...video.textTracks].find(x => x.kind === 'chapters' && x.label === 'Chapters');
  if (!tr && t && t.video && chap.list.length) { tr = video.addTextTrack('chapters', 'Chapters'); tr.mode = 'hidden'; }
  if (!tr) return;
  for (const cue of [...(tr.cues || [])]) tr.removeCue(cue);
  if (!t || !t.video || !chap.list.length) return;
  chap.list.forEach((c, k) => {
    const next = k + 1 < chap.list.length ? chap.list[k + 1].t : Math.max(lenOf(video), c.t + 1);
    try { tr.addCue(new VTTCue(c.t, next, chapName(k))); } catch { /* a cue the browser refuses */ }
  });
}

// Follows the chapter playing now: the name button, the dock subtitle, the session title.
function chapTick() {
  if (!hasChapters()) return;
  const t = queue[at];
  const k = chapAt(current().currentTime || 0);
  if (k === chap.shown) return;
  chap.shown = k;
  chNameBtn.textContent = 'Chapter ' + (k + 1) + ' of ' + chap.list.length + ' · ' + chapName(k);
  spotchKeep(t.rel, chapName(k));
  $('#np-sub').textContent = (t.sub || '') + ' · ' + chapName(k);
  sessionTitle(t.title + ' · ' + chapName(k));
  for (const b of chList.querySelectorAll('button')) b.setAttribute('aria-current', String(+b.dataset.k === k));
}
function spotchKeep(rel, name) {
  const all = stored('kq-spotch', isObj) || {};
  if (all[rel] === name) return;
  delete all[rel];
  all[rel] = name;
  const keys = Object.keys(all);
  for (const key of keys.slice(0, Math.max(0, keys.length - 100))) delete all[key];
  store('kq-spotch', all);
}

function chapList(open) {
  chList.hidden = !open;
  if (!open) return;
  const k = chapAt(current().currentTime || 0);
  chList.innerHTML = chap.list.map((c, j) => '<button type="button" role="listitem" data-k="' + j + '" aria-current="' + (j === k) +
    '"><span>' + esc(chapName(j)) + '</span> <small>' + hms(c.t) + '</small></button>').join('');
  const b = chList.querySelector('[data-k="' + k + '"]');
  chList.scrollIntoView({ block: 'nearest' });
  if (b) { b.focus({ preventScroll: true }); b.scrollIntoView({ block: 'nearest' }); }
}
chNameBtn.addEventListener('click', () => chapList(chList.hidden));
chList.addEventListener('click', e => {
  const b = e.target.closest('button[data-k]');
  if (!b) return;
  seekTo(chap.list[+b.dataset.k].t);
  chapList(false);
  chNameBtn.focus({ preventScroll: true });
});

// Next goes to the next chapter's start; previous to this chapter's start, or to the one
// before within 3 s of its start. Returns whether it moved.
function chapStep(d) {
  if (!hasChapters()) return false;
  const el = current(), now = el.currentTime || 0, k = chapAt(now);
  if (d > 0) {
    if (k + 1 >= chap.list.length) return false;
    seekTo(chap.list[k + 1].t);
    return true;
  }
  const to = now - chap.list[k].t < 3 && k > 0 ? k - 1 : k;
  seekTo(chap.list[to].t);
  return true;
}
chRow.querySelector('.ch-prev').addEventListener('click', () => chapStep(-1));
chRow.querySelector('.ch-next').addEventListener('click', () => chapStep(1));
sessionStep = d => {
  if (!hasChapters()) { step(d); return; }
  const now = current().currentTime || 0;
  if (d < 0 && chapAt(now) === 0 && now - chap.list[0].t < 3) { step(-1); return; }
  if (!chapStep(d)) step(d);
};

// End of chapter: a forward move of at most 2 s across a chapter start pauses there.
let chapPrev = null;
function chapSleep() {
  const el = current(), now = el.currentTime || 0;
  const before = chapPrev;
  chapPrev = now;
  if (sleepMode !== 'chapter' || !hasChapters() || before === null || now <= before || now - before > 2) return;
  const c = chap.list.find(x => x.t > before && x.t <= now);
  if (!c) return;
  sleepFire();
  el.currentTime = c.t;
  chapPrev = c.t;
}

for (const el of [audio, video]) {
  el.addEventListener('loadstart', chapLoad);
  el.addEventListener('durationchange', () => { if (el === current()) chapShow(); });
  el.addEventListener('timeupdate', () => { if (el === current()) { chapTick(); chapSleep(); } });
  el.addEventListener('seeking', () => { chapPrev = null; });
  el.addEventListener('seeked', () => { if (el === current()) chapTick(); });
  el.addEventListener('play', () => { if (el === current()) { chap.shown = -1; chapTick(); } });
}

document.addEventListener('keydown', e => {
  if (e.ctrlKey || e.metaKey || e.altKey || inField(document.activeElement) || !$('#lb').hidden) return;
  if (e.key === '[' || e.key === ']') { if (chapStep(e.key === ']' ? 1 : -1)) e.preventDefault(); return; }
  if (e.key === 'c' && hasChapters() && (!$('#screen').hidden || (typeof npIsOpen === 'function' && npIsOpen()))) {
    chapList(chList.hidden);
    e.preventDefault();
  }
});
