'use strict';
// Video controls, the captions menu, full screen and the idle fade.

$('#video').insertAdjacentHTML('afterend',
  '<div id="vbar" role="group" aria-label="Video controls">' +
  '<button id="v-play" type="button" title="Play / pause (Space)" aria-label="Play / pause">▶</button>' +
  '<span id="v-at">0:00</span>' +
  '<div id="v-seek" class="slider" role="slider" tabindex="0" aria-label="Seek video"><i></i></div>' +
  '<span id="v-len">–:––</span>' +
  '<button id="v-mute" type="button" title="Mute (m)" aria-label="Mute" aria-pressed="false">🔊</button>' +
  '<div id="v-vol" class="slider" role="slider" tabindex="0" aria-label="Volume"><i></i></div>' +
  '<button id="v-cc" type="button" title="Captions" aria-label="Captions" aria-haspopup="menu" aria-expanded="false" aria-pressed="false" hidden>CC</button>' +
  '<button id="v-fs" type="button" title="Full screen (f)" aria-label="Full screen" aria-pressed="false">' + $('#lyx svg').outerHTML + '</button>' +
  '<div id="v-ccl" role="menu" aria-label="Captions" hidden></div></div>');

const screenEl = $('#screen');
const vUi = wireTimes(() => video, $('#v-seek'), $('#v-at'), $('#v-len'), $('#v-mute'), $('#v-vol'));
for (const ev of ['timeupdate', 'durationchange', 'loadstart', 'seeked', 'emptied']) video.addEventListener(ev, vUi.times);
for (const el of [audio, video]) el.addEventListener('volumechange', vUi.vols);
vUi.vols();
$('#v-mute').addEventListener('click', vUi.mute);
$('#v-play').addEventListener('click', () => { if (video.paused) video.play().catch(() => {}); else video.pause(); });
video.addEventListener('click', () => { if (video.paused) video.play().catch(() => {}); else video.pause(); });
for (const ev of ['play', 'pause']) {
  video.addEventListener(ev, () => { $('#v-play').textContent = video.paused ? '▶' : '⏸'; wake(); });
}

// Subtitle tracks of a video: the sidecar's text as an object URL from files, else "sub/".
let subUrls = [];
function captions(v, subs) {
  for (const tr of [...v.querySelectorAll('track[kind="subtitles"]')]) tr.remove();
  for (const u of subUrls) URL.revokeObjectURL(u);
  subUrls = [];
  (Array.isArray(subs) ? subs : []).forEach((s, k) => {
    if (!isObj(s)) return;
    const tr = document.createElement('track');
    tr.kind = 'subtitles';
    if (typeof s.vtt === 'string') {
      const u = URL.createObjectURL(new Blob([s.vtt], { type: 'text/vtt' }));
      subUrls.push(u);
      tr.src = u;
    } else tr.src = 'sub/' + url(s.rel);
    tr.srclang = typeof s.lang === 'string' && s.lang ? s.lang : 'und';
    tr.label = typeof s.lang === 'string' && s.lang ? s.lang.toUpperCase() : 'Subtitles';
    if (k === 0) tr.default = true;
    v.append(tr);
  });
}

// The captions menu over the video's subtitle and caption tracks.
const subTracks = () => [...video.textTracks].filter(t => t.kind === 'subtitles' || t.kind === 'captions');
function ccDraw() {
  const list = subTracks(), menu = $('#v-ccl'), cc = $('#v-cc');
  const focusK = menu.contains(document.activeElement) ? document.activeElement.dataset.k : null;
  cc.hidden = !list.length;
  const on = list.findIndex(t => t.mode === 'showing');
  cc.setAttribute('aria-pressed', String(on >= 0));
  menu.innerHTML = '<button type="button" role="menuitemradio" data-k="-1" aria-checked="' + (on < 0) + '">Off</button>' +
    list.map((t, k) => '<button type="button" role="menuitemradio" data-k="' + k + '" aria-checked="' + (k === on) + '">' +
      esc(t.label || t.language || 'Track ' + (k + 1)) + '</button>').join('');
  if (focusK !== null) { const b = menu.querySelector('[data-k="' + focusK + '"]'); if (b) b.focus({ preventScroll: true }); }
}
function ccOpen(open) {
  const menu = $('#v-ccl');
  menu.hidden = !open;
  $('#v-cc').setAttribute('aria-expanded', String(open));
  if (open) {
    ccDraw();
    (menu.querySelector('[aria-checked="true"]') || menu.querySelector('button')).focus({ preventScroll: true });
  }
}
$('#v-cc').addEventListener('click', () => ccOpen($('#v-ccl').hidden));
$('#v-ccl').addEventListener('click', e => {
  const b = e.target.closest('button[data-k]');
  if (!b) return;
  const k = +b.dataset.k;
  subTracks().forEach((t, j) => { t.mode = j === k ? 'showing' : 'disabled'; });
  ccOpen(false);
  ccDraw();
  $('#v-cc').focus({ preventScroll: true });
});
for (const ev of ['addtrack', 'removetrack', 'change']) video.textTracks.addEventListener(ev, ccDraw);

// Full screen: the whole video screen where it can, else the video alone.
function vFull() {
  if (document.fullscreenElement || document.webkitFullscreenElement) {
    (document.exitFullscreen || document.webkitExitFullscreen).call(document);
    return;
  }
  if (document.fullscreenEnabled && screenEl.requestFullscreen) screenEl.requestFullscreen().catch(() => {});
  else if (video.webkitEnterFullscreen) video.webkitEnterFullscreen();
}
$('#v-fs').addEventListener('click', vFull);
document.addEventListener('fullscreenchange', () => $('#v-fs').setAttribute('aria-pressed', String(!!document.fullscreenElement)));

// Idle: a playing video with no input fades its controls.
let idleTimer = 0;
function wake() {
  screenEl.classList.remove('idle');
  clearTimeout(idleTimer);
  idleTimer = setTimeout(() => {
    if (screenEl.hidden || video.paused || !$('#v-ccl').hidden) return;
    screenEl.classList.add('idle');
  }, IDLE_MS);
}
for (const ev of ['pointermove', 'pointerdown', 'touchstart', 'keydown']) screenEl.addEventListener(ev, wake, { passive: true });
document.addEventListener('keydown', () => { if (!screenEl.hidden) wake(); }, true);

// Shows or hides the video screen, moving the focus in and back.
let screenFocus = null;
function screenShow(show) {
  if (show === !screenEl.hidden) return;
  if (show) {
    screenEl.hidden = false;
    wake();
    if (!screenEl.contains(document.activeElement)) {
      screenFocus = document.activeElement;
      $('#v-play').focus({ preventScroll: true });
    }
    return;
  }
  ccOpen(false);
  clearTimeout(idleTimer);
  screenEl.classList.remove('idle');
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  const inside = screenEl.contains(document.activeElement) || document.activeElement === document.body;
  screenEl.hidden = true;
  errHide();
  if (inside && screenFocus && screenFocus.isConnected) screenFocus.focus({ preventScroll: true });
  screenFocus = null;
}
// Closing the screen pauses the video.
function screenClose() {
  video.pause();
  screenShow(false);
}
$('#close').addEventListener('click', screenClose);
document.addEventListener('keydown', e => {
  if (e.key !== 'f' || e.ctrlKey || e.metaKey || e.altKey || inField(document.activeElement) || screenEl.hidden) return;
  vFull();
  e.preventDefault();
});
