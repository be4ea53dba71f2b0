'use strict';
// Synced lyrics: LRC files read into timed lines, lit in time in a side panel or full screen.

// Reads LRC text: { timed: [{ t, text }] sorted by time, plain: [text] }.
function lrcParse(text) {
  const timed = [], plain = [];
  let offset = 0;
  const lines = String(text).replace(/^\uFEFF/, '').split(/\r?\n/);
  for (const line of lines) {
    const off = /^\s*\[\s*offset\s*:\s*([+-]?\d+)\s*\]\s*$/i.exec(line);
    if (off) { offset = +off[1] / 1000; continue; }
  }
  let seq = 0;
  for (const line of lines) {
    if (/^\s*\[\s*offset\s*:/i.test(line)) continue;
    if (/^\s*\[[a-zA-Z]+:[^\]]*\]\s*$/.test(line)) continue;
    const tags = [];
    let rest = line, m;
    while ((m = /^\s*\[(\d+):(\d+(?:[.:]\d+)?)\]/.exec(rest))) {
      const secs = +m[2].replace(':', '.');
      tags.push(+m[1] * 60 + secs);
      rest = rest.slice(m[0].length);
    }
    if (tags.length) {
      const words = rest.trim();
      for (const t of tags) timed.push({ t: Math.max(0, t - offset), text: words, seq: seq++ });
    } else if (line.trim()) plain.push(line.trim());
  }
  timed.sort((a, b) => a.t - b.t || a.seq - b.seq);
  return { timed, plain };
}

// The index of the last line starting at or before secs; -1 before the first.
function lineAt(lines, secs) {
  let lo = 0, hi = lines.length - 1, found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (lines[mid].t <= secs) { found = mid; lo = mid + 1; } else hi = mid - 1;
  }
  return found;
}

const lyr = { rel: null, lines: [], lit: -1 };
const lyrPanel = $('#lyr');
const lyrBox = lyrPanel.querySelector('.lines');

function lyrChanged() {
  lyr.lit = -2;
  lyrLight();
  document.dispatchEvent(new Event('kq-lyrics'));
}
function lyrSay(text) {
  lyrBox.textContent = '';
  const p = document.createElement('p');
  p.className = 'say';
  p.textContent = text;
  lyrBox.append(p);
}

async function lyrLoad() {
  const t = queue[at];
  const rel = t && !t.video && typeof t.lrc === 'string' && t.lrc ? t.lrc : null;
  if (rel !== null && rel === lyr.rel) return;
  lyr.rel = rel;
  lyr.lines = [];
  lyrPanel.querySelector('h2 span').textContent = t ? 'Lyrics · ' + t.title : 'Lyrics';
  if (!rel) { lyrSay('No lyrics for this track.'); lyrChanged(); return; }
  lyrSay('Loading…');
  lyrChanged();
  let text = null;
  if (typeof t.lyr === 'string') text = t.lyr;
  else {
    try {
      const r = await fetch('sub/' + url(rel));
      if (r.ok) text = await r.text();
    } catch { text = null; }
  }
  if (lyr.rel !== rel) return;
  if (text === null) { lyrSay('Lyrics could not be read.'); lyrChanged(); return; }
  const { timed, plain } = lrcParse(text);
  lyrBox.textContent = '';
  if (timed.length) {
    lyr.lines = timed;
    timed.forEach((l, k) => {
      const p = document.createElement('p');
      p.dataset.k = String(k);
      p.textContent = l.text || '♪';
      lyrBox.append(p);
    });
  } else if (plain.length) {
    for (const l of plain) { const p = document.createElement('p'); p.textContent = l; lyrBox.append(p); }
  } else lyrSay('This lyrics file is empty.');
  lyrChanged();
}

function lyrLight() {
  const k = lyr.lines.length ? lineAt(lyr.lines, audio.currentTime || 0) : -1;
  if (k === lyr.lit) return;
  lyr.lit = k;
  for (const p of lyrBox.querySelectorAll('p.on')) p.classList.remove('on');
  const p = k >= 0 ? lyrBox.querySelector('p[data-k="' + k + '"]') : null;
  if (!p) return;
  p.classList.add('on');
  if (!lyrPanel.hidden) lyrBox.scrollTop = p.offsetTop - lyrBox.offsetTop - (lyrBox.clientHeight - p.offsetHeight) / 2;
}
// The line sung now, for Now Playing; null without timed lines for the current track.
function lyrNow() {
  if (!lyr.lines.length || lyr.lit < 0) return lyr.lines.length ? '' : null;
  return lyr.lines[lyr.lit].text || '♪';
}

for (const el of [audio, video]) el.addEventListener('loadstart', lyrLoad);
for (const ev of ['timeupdate', 'seeked']) audio.addEventListener(ev, lyrLight);
lyrBox.addEventListener('click', e => {
  const p = e.target.closest('p[data-k]');
  if (p && lyr.lines[+p.dataset.k]) { audio.currentTime = lyr.lines[+p.dataset.k].t; lyrLight(); }
});

function lyrShow(show) {
  lyrPanel.hidden = !show;
  $('#lyb').setAttribute('aria-pressed', String(show));
  if (!show) lyrFull(false);
  else { lyrLoad(); lyr.lit = -2; lyrLight(); }
}
function lyrFull(on) {
  if (on && lyrPanel.hidden) lyrShow(true);
  lyrPanel.classList.toggle('full', on);
  $('#lyx').setAttribute('aria-pressed', String(on));
  const t = queue[at];
  if (on && t && t.cover) lyrPanel.style.setProperty('--lyr-bg', cssUrl(t.cover));
  else lyrPanel.style.removeProperty('--lyr-bg');
}
$('#lyb').addEventListener('click', () => lyrShow(lyrPanel.hidden));
$('#lyx').addEventListener('click', () => lyrFull(!lyrPanel.classList.contains('full')));
document.addEventListener('keydown', e => {
  if ((e.key !== 'l' && e.key !== 'L') || e.ctrlKey || e.metaKey || e.altKey || inField(document.activeElement) || !$('#lb').hidden) return;
  if (e.key === 'l') lyrShow(lyrPanel.hidden); else lyrFull(!lyrPanel.classList.contains('full'));
  e.preventDefault();
});
