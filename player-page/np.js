'use strict';
// Full-screen Now Playing for audio: large art over a backdrop tinted from the cover, its own
// seek bar, swipes, a small frequency visual; and Escape closing the topmost open layer.

document.body.insertAdjacentHTML('beforeend',
  '<div id="nowp" role="dialog" aria-modal="true" aria-label="Now playing" hidden>' +
  '<div class="np-bg" aria-hidden="true"></div>' +
  '<button type="button" class="np-x" aria-label="Close now playing" title="Close (Esc)">×</button>' +
  '<div class="np-main"><div class="np-art"></div><div class="np-txt"><h1 class="np-title"></h1><p class="np-sub"></p>' +
  '<p class="np-rg" hidden></p><p class="np-lyr" hidden></p></div>' +
  '<div id="nowp-seek" class="slider" role="slider" tabindex="0" aria-label="Seek"><i></i></div>' +
  '<div class="np-times"><span class="np-at">0:00</span><span class="np-len">–:––</span></div>' +
  '<div class="np-ctl"><button type="button" class="np-prev" aria-label="Previous" title="Previous (p)">⏮</button>' +
  '<button type="button" class="np-play" aria-label="Play / pause" title="Play / pause (Space)">▶</button>' +
  '<button type="button" class="np-next" aria-label="Next" title="Next (n)">⏭</button></div>' +
  '<p class="np-nextline"></p></div><canvas class="np-vis" width="640" height="120" aria-hidden="true" hidden></canvas></div>');

const np = $('#nowp');
const npq = sel => np.querySelector(sel);
let npFocus = null;
const npIsOpen = () => !np.hidden;
const npSeek = seekSlider($('#nowp-seek'), () => audio);

// The first colour is the name's hue; a readable cover then gives its weighted average,
// darkened until light text keeps 4.5:1 on it.
function npBackdrop(t) {
  const name = t ? t.album || t.title : '';
  np.style.setProperty('--np-c', 'hsl(' + hue(name) + ',55%,11%)');
  const bg = npq('.np-bg');
  if (!t || !t.cover) { bg.hidden = true; bg.style.backgroundImage = ''; return; }
  bg.hidden = false;
  bg.style.backgroundImage = cssUrl(t.cover);
  const img = new Image();
  img.onload = () => {
    if (!queue[at] || queue[at].cover !== t.cover) return;
    const c = coverColour(img);
    if (c) np.style.setProperty('--np-c', 'rgb(' + c.join(',') + ')');
  };
  img.src = t.cover;
}
function coverColour(img) {
  let data;
  try {
    const cv = document.createElement('canvas');
    cv.width = cv.height = 16;
    const g = cv.getContext('2d');
    g.drawImage(img, 0, 0, 16, 16);
    data = g.getImageData(0, 0, 16, 16).data;
  } catch { return null; }
  let w = 0, r = 0, gr = 0, b = 0;
  for (let i = 0; i < data.length; i += 4) {
    const sat = Math.max(data[i], data[i + 1], data[i + 2]) - Math.min(data[i], data[i + 1], data[i + 2]);
    const k = (1 + sat / 32) * data[i + 3] / 255;
    w += k; r += data[i] * k; gr += data[i + 1] * k; b += data[i + 2] * k;
  }
  if (!(w > 0)) return null;
  let c = [r / w, gr / w, b / w];
  while (luminance(c) > 0.04) c = c.map(x => x * 0.9);
  return c.map(Math.round);
}

function npFill() {
  const t = queue[at];
  npq('.np-title').textContent = t ? t.title : 'Nothing playing';
  npq('.np-sub').textContent = t ? t.sub || '' : 'Pick a track to play.';
  const a = npq('.np-art');
  a.innerHTML = t && t.cover ? '<img alt="" src="' + esc(t.cover) + '">' : placeholder(t ? t.album || t.title : '');
  npBackdrop(t);
  npTick();
}

// The track after the current one as the queue will play it, or null.
function npNextTrack() {
  if (at < 0 || !queue[at]) return null;
  if (mode.repeat === 'one') return queue[at];
  const p = order.indexOf(at);
  if (p + 1 < order.length) return queue[order[p + 1]];
  return mode.repeat === 'all' ? queue[order[0]] : null;
}
function npTick() {
  if (np.hidden) return;
  npSeek();
  const len = lenOf(audio);
  npq('.np-at').textContent = mmss(audio.currentTime || 0);
  npq('.np-len').textContent = len ? mmss(len) : '–:––';
  npq('.np-play').textContent = audio.paused ? '▶' : '⏸';
  const n = npNextTrack();
  npq('.np-nextline').textContent = !queue[at] ? '' : n ? 'Next: ' + n.title + (n.artist ? ' — ' + n.artist : '') : 'Last track in the queue.';
  const line = typeof lyrNow === 'function' ? lyrNow() : null;
  const ly = npq('.np-lyr');
  ly.hidden = line === null;
  ly.textContent = line || '';
  const rg = npq('.np-rg'), tag = at >= 0 ? gainTag(at) : '';
  rg.hidden = !tag;
  rg.textContent = tag ? 'ReplayGain' + tag : '';
  if (typeof chapShow === 'function' && hasChapters()) chapTick();
}
for (const ev of ['timeupdate', 'play', 'pause', 'durationchange', 'seeked']) audio.addEventListener(ev, npTick);
document.addEventListener('kq-lyrics', npTick);
document.addEventListener('kq-rg', npTick);
document.addEventListener('kq-seek', npTick);
audio.addEventListener('loadstart', () => { if (!np.hidden) npFill(); });
video.addEventListener('loadstart', () => { if (!np.hidden) npClose(); });

function npOpen() {
  if (!np.hidden || (queue[at] && queue[at].video)) return;
  npFocus = document.activeElement;
  np.hidden = false;
  if (typeof chapPlace === 'function') { chapPlace(); chapShow(); }
  npFill();
  npq('.np-play').focus({ preventScroll: true });
  npVisual();
}
function npClose() {
  if (np.hidden) return;
  np.hidden = true;
  npVisual();
  if (typeof chapList === 'function') chapList(false);
  if (npFocus && npFocus.isConnected) npFocus.focus({ preventScroll: true });
  npFocus = null;
}
npq('.np-x').addEventListener('click', npClose);
npq('.np-prev').addEventListener('click', () => step(-1));
npq('.np-next').addEventListener('click', () => step(1));
npq('.np-play').addEventListener('click', toggle);
const now = $('#now');
now.setAttribute('role', 'button');
now.title = 'Now playing (v)';
now.addEventListener('click', npOpen);
$('#np-art').addEventListener('click', npOpen);
now.addEventListener('keydown', e => { if (e.key === 'Enter') { npOpen(); e.preventDefault(); } });

// Swipes of a finger or pen: left for the next track, right for the previous one.
let swipe = null;
np.addEventListener('pointerdown', e => {
  if (e.pointerType === 'mouse' || e.target.closest('button, .slider')) { swipe = null; return; }
  swipe = { x: e.clientX, y: e.clientY, at: Date.now() };
});
np.addEventListener('pointerup', e => {
  const s = swipe;
  swipe = null;
  if (!s) return;
  const dx = e.clientX - s.x, dy = e.clientY - s.y;
  if (Math.abs(dx) >= 60 && Math.abs(dx) > 2 * Math.abs(dy) && Date.now() - s.at <= 800) step(dx < 0 ? 1 : -1);
});
np.addEventListener('pointercancel', () => { swipe = null; });

// Keys while open: close, and arrows moving among the view's controls.
window.addEventListener('keydown', e => {
  if (np.hidden || e.ctrlKey || e.metaKey || e.altKey || inField(document.activeElement)) return;
  if (e.key === 'Backspace' || e.key === 'v') { npClose(); e.preventDefault(); e.stopImmediatePropagation(); return; }
  if (!/^Arrow/.test(e.key)) return;
  const onSlider = document.activeElement && document.activeElement.classList.contains('slider');
  if (onSlider && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) return;
  const items = [...np.querySelectorAll('button, [tabindex="0"]')].filter(x => x.offsetParent !== null && !x.disabled);
  if (!items.length) return;
  const k = items.indexOf(document.activeElement);
  const d = e.key === 'ArrowRight' || e.key === 'ArrowDown' ? 1 : -1;
  items[((k < 0 ? (d > 0 ? -1 : 0) : k) + d + items.length) % items.length].focus({ preventScroll: true });
  e.preventDefault();
  e.stopImmediatePropagation();
}, true);
document.addEventListener('keydown', e => {
  if (e.key !== 'v' || e.ctrlKey || e.metaKey || e.altKey || inField(document.activeElement) || !$('#lb').hidden || !np.hidden) return;
  npOpen();
  e.preventDefault();
});

// The visual: 32 frequency bars in the accent colour, only while it can be seen and heard.
let vis = null;
const reduced = matchMedia('(prefers-reduced-motion: reduce)');
function npVisual() {
  const cv = npq('.np-vis');
  const Ctx = window.AudioContext || window.webkitAudioContext;
  const ok = !!Ctx && !reduced.matches && !document.hidden && !np.hidden && /^https?:$/.test(location.protocol);
  if (!ok) { cv.hidden = true; if (vis) { cancelAnimationFrame(vis.frame); vis.frame = 0; } return; }
  if (!vis) {
    try {
      const ctx = new Ctx();
      const an = ctx.createAnalyser();
      an.fftSize = 64;
      ctx.createMediaElementSource(audio).connect(an);
      an.connect(ctx.destination);
      vis = { ctx, an, bins: new Uint8Array(an.frequencyBinCount), frame: 0 };
      audio.addEventListener('play', () => { if (vis.ctx.state === 'suspended') vis.ctx.resume().catch(() => {}); });
    } catch { cv.hidden = true; return; }
  }
  if (vis.ctx.state === 'suspended') vis.ctx.resume().catch(() => {});
  cv.hidden = false;
  if (vis.frame) return;
  const g = cv.getContext('2d');
  const draw = () => {
    vis.an.getByteFrequencyData(vis.bins);
    g.clearRect(0, 0, cv.width, cv.height);
    g.fillStyle = getComputedStyle(document.documentElement).getPropertyValue('--acc').trim() || '#ff3d7f';
    g.globalAlpha = 0.55;
    const w = cv.width / 32;
    for (let k = 0; k < 32; k++) {
      const hgt = vis.bins[k] / 255 * cv.height;
      g.fillRect(k * w, cv.height - hgt, Math.max(1, w - 2), hgt);
    }
    vis.frame = requestAnimationFrame(draw);
  };
  vis.frame = requestAnimationFrame(draw);
}
document.addEventListener('visibilitychange', npVisual);
reduced.addEventListener('change', npVisual);

// Escape closes only the topmost open layer; it pauses only when that is the video screen.
const LAYERS = [
  [() => !$('#v-ccl').hidden, () => { ccOpen(false); $('#v-cc').focus({ preventScroll: true }); }],
  [() => !$('#nowp-chl').hidden, () => { chapList(false); $('#nowp-ch .ch-name').focus({ preventScroll: true }); }],
  [npIsOpen, npClose],
  [() => $('#lyr').classList.contains('full'), () => lyrFull(false)],
  [() => !$('#lyr').hidden, () => lyrShow(false)],
  [() => !$('#upnext').hidden, () => upnextShow(false)],
  [() => !$('#screen').hidden, screenClose],
];
window.addEventListener('keydown', e => {
  if (e.key !== 'Escape' || inField(document.activeElement)) return;
  if (['#lb', '#qr', '#keys'].some(s => { const d = $(s); return d && !d.hidden; })) return;
  const layer = LAYERS.find(([open]) => open());
  if (!layer) return;
  layer[1]();
  e.preventDefault();
  e.stopImmediatePropagation();
}, true);
