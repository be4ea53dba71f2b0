'use strict';
// The shared slider and the audio dock.

// Makes el a slider driven by d = { value, max, set, step, text }; returns its repaint.
function slider(el, d) {
  const paint = () => {
    const max = d.max(), v = Math.min(max, Math.max(0, d.value() || 0));
    el.style.setProperty('--p', max > 0 ? String(v / max) : '0');
    el.setAttribute('aria-valuemin', '0');
    el.setAttribute('aria-valuemax', max.toFixed(2));
    el.setAttribute('aria-valuenow', v.toFixed(2));
    el.setAttribute('aria-valuetext', d.text(v, max));
  };
  const put = v => { const max = d.max(); d.set(Math.min(max, Math.max(0, v))); paint(); };
  const at = e => {
    const r = el.getBoundingClientRect();
    return r.width > 0 ? Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)) * d.max() : 0;
  };
  let drag = false;
  el.addEventListener('pointerdown', e => {
    if (e.button !== 0 || !(d.max() > 0)) return;
    drag = true;
    try { el.setPointerCapture(e.pointerId); } catch { /* pointer already gone */ }
    el.focus({ preventScroll: true });
    put(at(e));
  });
  el.addEventListener('pointermove', e => { if (drag) put(at(e)); });
  for (const ev of ['pointerup', 'pointercancel', 'lostpointercapture']) el.addEventListener(ev, () => { drag = false; });
  el.addEventListener('click', e => e.stopPropagation());
  el.addEventListener('keydown', e => {
    if (e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return;
    const v = d.value() || 0;
    const to = { ArrowRight: v + d.step, ArrowLeft: v - d.step, Home: 0, End: d.max() }[e.key];
    if (to === undefined) return;
    put(to);
    e.preventDefault();
    e.stopPropagation();
  });
  paint();
  return paint;
}

// The length of an element: its duration when finite and above 0, else 0.
const lenOf = el => (isFinite(el.duration) && el.duration > 0 ? el.duration : 0);

// A seek slider for an element, and a volume slider showing the user's volume.
function seekSlider(el, media) {
  return slider(el, {
    value: () => media().currentTime, max: () => lenOf(media()),
    set: v => { const m = media(); if (m.getAttribute('src') && lenOf(m)) m.currentTime = v; },
    step: 10, text: (v, max) => mmss(v) + ' of ' + mmss(max),
  });
}
function volSlider(el) {
  return slider(el, {
    value: () => (audio.muted ? 0 : Math.min(1, audio.volume / gainF)), max: () => 1,
    set: v => setVol(Math.round(v * 100) / 100, false),
    step: 0.1, text: v => (audio.muted ? 'Muted' : Math.round(v * 100) + '%'),
  });
}

// Wires a seek slider, its times, a mute button and a volume slider to one element's events.
function wireTimes(media, seekEl, atEl, lenEl, muteEl, volEl) {
  const seek = seekSlider(seekEl, media);
  const volume = volSlider(volEl);
  const times = () => {
    const m = media(), len = lenOf(m);
    seek();
    atEl.textContent = mmss(m.currentTime || 0);
    lenEl.textContent = len ? mmss(len) : '–:––';
  };
  const vols = () => {
    volume();
    muteEl.textContent = audio.muted || userVol <= 0 ? '🔇' : '🔊';
    muteEl.setAttribute('aria-pressed', String(audio.muted));
  };
  return { times, vols, mute: () => vol(0, true) };
}

const dockUi = wireTimes(() => current(), $('#d-seek'), $('#d-at'), $('#d-len'), $('#d-mute'), $('#d-vol'));
for (const el of [audio, video]) {
  for (const ev of ['timeupdate', 'durationchange', 'loadstart', 'seeked', 'emptied']) el.addEventListener(ev, dockUi.times);
  el.addEventListener('volumechange', dockUi.vols);
}
$('#d-mute').addEventListener('click', dockUi.mute);
dockUi.vols();
