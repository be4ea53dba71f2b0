'use strict';
// Page-wide keys and moves: the A–Z bar, the search key, the image viewer, arrow-key focus
// moves for keyboards and TV remotes, the shortcut keys and list, the dialogs' focus rules,
// and the share and quit panel of the computer that runs kestrum.

const sleep = ms => new Promise(res => setTimeout(res, ms));

const inField = el => !!el && (el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName));

function initial(name) {
  const first = String(name ?? '').codePointAt(0);
  if (first === undefined) return '#';
  // Plain ASCII needs no decomposing (home asks this of every artist before it is drawn).
  if (first < 128) return (first >= 97 && first <= 122) || (first >= 65 && first <= 90) ? String.fromCharCode(first).toUpperCase() : '#';
  // The first character alone decomposes to the same first letter as the whole name does.
  const c = [...String.fromCodePoint(first).normalize('NFD')][0].toUpperCase();
  return /^[A-Z]$/.test(c) ? c : '#';
}

// The jump bar of a long artist list: one link per initial, in artist order.
function azBar() {
  if (lib.artists.length < 20) return '';
  const seen = new Map();
  lib.artists.forEach((a, i) => { const c = initial(a.name); if (!seen.has(c)) seen.set(c, i); });
  let html = '<nav class="az" aria-label="Jump to letter">';
  for (const [c, i] of seen) html += '<a href="#/a/' + i + '" data-az="' + i + '">' + esc(c) + '</a>';
  return html + '</nav>';
}

$('#view').addEventListener('click', e => {
  const a = e.target.closest('a[data-az]');
  if (!a || e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey) return;
  e.preventDefault();
  const i = +a.dataset.az;
  need(i);
  const tile = $('#home') && $('#home').querySelector('a[href="#/a/' + i + '"]');
  if (!tile) return;
  tile.focus({ preventScroll: true });
  tile.scrollIntoView({ block: 'center' });
});

document.addEventListener('keydown', e => {
  if (e.key !== '/' || e.ctrlKey || e.altKey || e.metaKey || inField(document.activeElement)) return;
  if (!$('#lb').hidden) return;
  e.preventDefault();
  const box = $('#q');
  box.focus();
  box.select();
});

// The image viewer: one image of a set (the grid it was opened from, a folder, all images).
let lbSet = [], lbAt = -1;

function view(i, set) {
  if (!lib.images[i]) return;
  if (!Array.isArray(set) || !set.includes(i)) set = lib.images.map((_, k) => k);
  lbSet = set;
  lbAt = i;
  const x = lib.images[i], f = imgFolder(x), lb = $('#lb'), img = $('#lb-img');
  img.src = url(x.rel);
  img.alt = x.title;
  $('#lb-cap').textContent = (f ? f + ' / ' : '') + x.title + ' · ' + (set.indexOf(i) + 1) + ' / ' + set.length;
  $('#lb-play').hidden = set.length < 2;
  if (lb.hidden) {
    lb.hidden = false;
    $('#lb-x').focus();
  }
}

// The next (d = 1) or previous (d = -1) image of the set, wrapping around.
function viewNext(d) {
  const n = lbSet.length;
  if (!n) return lbAt;
  const k = lbSet.indexOf(lbAt);
  return lbSet[((k + d) % n + n) % n];
}

function unview() {
  const lb = $('#lb');
  if (lb.hidden) return;
  slides(false);
  lb.hidden = true;
  $('#lb-img').removeAttribute('src');
  const tile = $('#view').querySelector('a.tile.img[data-img="' + lbAt + '"]');
  if (tile) tile.focus({ preventScroll: true });
}

$('#view').addEventListener('click', e => {
  const tile = e.target.closest('a.tile.img[data-img]');
  if (!tile || e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey) return;
  e.preventDefault();
  const grid = tile.closest('.grid');
  const set = [...(grid || $('#view')).querySelectorAll('a.tile.img[data-img]')].map(a => +a.dataset.img);
  view(+tile.dataset.img, set);
});
$('#lb-x').addEventListener('click', unview);
// Only the backdrop closes the viewer: not the image, not its own buttons, and not the second
// click of a double click that opened it (that click lands where the opener was).
$('#lb').addEventListener('click', e => { if (e.detail < 2 && (e.target === $('#lb') || e.target === $('#lb-cap'))) unview(); });

// While the viewer is open its keys are the only ones: caught before every other handler.
window.addEventListener('keydown', e => {
  if ($('#lb').hidden) return;
  if (e.key === ' ' || e.key === 'Spacebar') {
    e.preventDefault();
    e.stopImmediatePropagation();
    if (!e.repeat) slideToggle();
    return;
  }
  if (e.key === 'Tab') return;
  e.stopImmediatePropagation();
  if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') { e.preventDefault(); view(viewNext(e.key === 'ArrowRight' ? 1 : -1), lbSet); }
  else if (e.key === 'Escape') { e.preventDefault(); unview(); }
}, true);
window.addEventListener('keyup', e => {
  if ($('#lb').hidden || (e.key !== ' ' && e.key !== 'Spacebar')) return;
  e.preventDefault();
  e.stopImmediatePropagation();
}, true);

// Arrow-key focus moves between the items of the page, as a TV remote needs them.
const TARGETS = ['header a[href]', '#phone:not([hidden])', '#now', '#ctl button', '.tile', 'li.row', 'ol.tracks a[href]',
  'button.play', 'button.slide', '.pill', '#upnext:not([hidden]) li', '.az a', 'a.nb', 'ul.docs a'].join(',');
const visibleEl = el => !!el && el.getClientRects().length > 0 && !el.disabled && !el.closest('[hidden]');
const openDialog = () => [...document.querySelectorAll('[role="dialog"]')].filter(d => !d.hidden && visibleEl(d)).pop() || null;

function spatial(from, dx, dy) {
  const box = openDialog();
  const pool = box ? [...box.querySelectorAll('button, a[href], [tabindex="0"], .slider')] : [...document.querySelectorAll(TARGETS)];
  if (!box && from.matches('#home .tile')) {
    const k = [...$('#home').children].indexOf(from);
    if (k >= 0) need(k);
  }
  // Centres without the hover and focus lift, so a lifted tile is not above its row.
  const centre = el => {
    const q = el.getBoundingClientRect();
    return [q.left + q.width / 2, q.top + q.height / 2 - (el.classList.contains('tile') ? lift(el) : 0)];
  };
  const [sx, sy] = centre(from);
  const inView = !!from.closest('#view');
  let best = null, cost = Infinity;
  for (const el of pool) {
    if (el === from || !visibleEl(el)) continue;
    const [cx, cy] = centre(el);
    const ox = cx - sx, oy = cy - sy;
    const along = ox * dx + oy * dy;
    if (along <= 1) continue;
    const c = along + 2 * Math.abs(dx ? oy : ox) + (inView && !el.closest('#view') ? window.innerHeight : 0);
    if (c < cost) { cost = c; best = el; }
  }
  if (!best) return;
  best.focus({ preventScroll: true });
  reveal(best);
}

// Scrolls as little as needed to show an element clear of the sticky header and the dock.
function reveal(el) {
  if (el.closest('header, #bar, [role="dialog"], aside')) return;
  const r = el.getBoundingClientRect();
  const top = $('header').getBoundingClientRect().bottom + 8;
  const bottom = $('#bar').getBoundingClientRect().top - 8;
  if (r.top < top) window.scrollBy(0, r.top - top);
  else if (r.bottom > bottom) window.scrollBy(0, Math.min(r.bottom - bottom, r.top - top));
}

// Tab, a click or a script may move the focus too: the focused item always ends up clear of the
// header and the dock (the browser's own scrolling knows neither).
document.addEventListener('focusin', e => { if (e.target !== $('#view') && $('#view').contains(e.target)) reveal(e.target); });

const ARROWS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
document.addEventListener('keydown', e => {
  const d = ARROWS[e.key];
  if (!d || e.altKey || e.defaultPrevented) return;
  const el = document.activeElement;
  if (!$('#lb').hidden || !$('#screen').hidden || inField(el) || (el && /^(AUDIO|VIDEO)$/.test(el.tagName))) return;
  const slider = el && el.matches && el.matches('[role="slider"]');
  if (slider && d[0]) return;
  const box = openDialog();
  let from;
  if (box) {
    // Inside an open dialog the moves stay among its own controls.
    from = el && box.contains(el) && el !== box ? el : null;
    if (!from) {
      const first = focusables(box)[0];
      if (first) { e.preventDefault(); first.focus(); }
      return;
    }
  } else {
    from = el && el.matches && (el.matches(TARGETS) || slider) ? el : $('header a[href]');
  }
  e.preventDefault();
  spatial(from, d[0], d[1]);
}, true);

// Shortcut keys. The letters leave Control, Meta and Alt to the browser (Ctrl+R reloads,
// Ctrl+P prints), like the other shortcuts of the list, which live with their features.
const callIf = (name, ...args) => { if (typeof window[name] === 'function') window[name](...args); };
document.addEventListener('keydown', e => {
  const el = document.activeElement;
  if (e.defaultPrevented || inField(el) || !$('#lb').hidden || openDialog() && openDialog().id !== 'nowp') return;
  const k = e.key;
  if (k === 'Enter' && el && el.matches && el.matches('#view li.row')) { e.preventDefault(); el.click(); return; }
  if (k === ' ' && !(el && el.closest && el.closest('button, audio, video, summary'))) { e.preventDefault(); callIf('toggle'); return; }
  const acts = { s: () => callIf('modes', 'shuffle'), r: () => callIf('modes', 'repeat'), n: () => callIf('step', 1), p: () => callIf('step', -1), g: () => callIf('rgToggle') };
  if (acts[k] && !e.ctrlKey && !e.metaKey && !e.altKey) { e.preventDefault(); acts[k](); return; }
  if (k === 'Backspace' && (location.hash.slice(1) || '/') !== '/') { e.preventDefault(); history.back(); return; }
  if (k === '?' && !e.ctrlKey && !e.metaKey && !e.altKey) { e.preventDefault(); keys(); }
});

// The shortcut list.
let keysBack = null;
function keys(show = $('#keys').hidden) {
  const box = $('#keys');
  if (show === !box.hidden) return;
  if (show) {
    keysBack = document.activeElement;
    box.hidden = false;
    box.tabIndex = -1;
    box.focus();
  } else {
    box.hidden = true;
    if (keysBack && keysBack.isConnected) keysBack.focus({ preventScroll: true });
    keysBack = null;
  }
}
$('#kb').addEventListener('click', () => keys(true));
$('#keys').addEventListener('click', e => { if (e.detail < 2) keys(false); });
window.addEventListener('keydown', e => {
  if ($('#keys').hidden) return;
  if (e.key === 'Escape' || e.key === '?') { e.preventDefault(); e.stopImmediatePropagation(); keys(false); }
}, true);

// Dialogs: the focus goes in when one opens, Tab cycles inside the last one open, and the
// focus comes back to where it was when it closes.
let focusOutside = null;
document.addEventListener('focusin', e => { if (!e.target.closest('[role="dialog"]')) focusOutside = e.target; });
const dialogBack = new WeakMap();
new MutationObserver(changes => {
  for (const c of changes) {
    const d = c.target;
    if (!(d instanceof HTMLElement) || d.getAttribute('role') !== 'dialog') continue;
    const f = document.activeElement;
    if (!d.hidden) {
      if (!dialogBack.has(d)) dialogBack.set(d, f && !d.contains(f) && f !== document.body ? f : focusOutside);
      if (!f || !d.contains(f)) {
        if (d.tabIndex < 0 && !d.hasAttribute('tabindex')) d.tabIndex = -1;
        d.focus({ preventScroll: true });
      }
    } else {
      const to = dialogBack.get(d);
      dialogBack.delete(d);
      const lost = !document.activeElement || document.activeElement === document.body || d.contains(document.activeElement);
      if (lost && to && to.isConnected && visibleEl(to)) to.focus({ preventScroll: true });
    }
  }
}).observe(document.body, { attributes: true, attributeFilter: ['hidden'], subtree: true });

const focusables = box => [...box.querySelectorAll('button, a[href], input, select, textarea, [tabindex]')]
  .filter(el => el.tabIndex >= 0 && visibleEl(el));
window.addEventListener('keydown', e => {
  if (e.key !== 'Tab') return;
  const box = openDialog();
  if (!box) return;
  e.preventDefault();
  const list = focusables(box);
  if (!list.length) { box.focus(); return; }
  const k = list.indexOf(document.activeElement);
  const next = k < 0 ? (e.shiftKey ? list.length - 1 : 0) : (k + (e.shiftKey ? -1 : 1) + list.length) % list.length;
  list[next].focus();
}, true);

// The live region that says what starts playing, once per new track.
document.body.insertAdjacentHTML('beforeend', '<div id="say" class="sr" aria-live="polite"></div>');
{
  let said = null;
  new MutationObserver(() => {
    const t = at >= 0 ? queue[at] : null;
    if (!t || t.rel === said) return;
    said = t.rel;
    $('#say').textContent = 'Now playing: ' + t.title + (t.sub ? ', ' + t.sub : '');
  }).observe($('#np-title'), { childList: true, characterData: true, subtree: true });
}

// Sharing on the local network and quitting: only on the computer that runs kestrum.
const onThisComputer = /^(127\.0\.0\.1|localhost|\[::1\])$/.test(location.hostname);
let qrLocked = false, qrBack = null;
const QUIT_ASK = $('#qr-ask').textContent;

async function kq(path) {
  try { return await fetch(path, { method: 'POST', headers: { 'X-Kq': '1' }, cache: 'no-store' }); } catch { return null; }
}
async function askState() {
  try {
    const r = await Promise.race([fetch('/api/state', { cache: 'no-store' }), sleep(2000).then(() => null)]);
    if (!r) return null;
    const s = await r.json();
    return isObj(s) ? s : {};
  } catch { return null; }
}

// Whether the launcher is gone: its address no longer takes a connection. A slow or odd
// answer is no sign that it stopped, so the page never says so then.
async function gone() {
  const stop = new AbortController();
  const timer = setTimeout(() => stop.abort(), 2000);
  try { await fetch('/api/state', { cache: 'no-store', signal: stop.signal }); return false; }
  catch { return !stop.signal.aborted; }
  finally { clearTimeout(timer); }
}

function lanShow(addr) {
  const on = typeof addr === 'string' && addr !== '';
  $('#qr-what').textContent = on ? 'Phones and TVs on this network can open this library:' : 'Only this computer can open this library.';
  $('#qr-url').textContent = on ? addr : '';
  const img = $('#qr-img');
  if (on) img.src = '/api/lan.svg?' + Date.now(); else img.removeAttribute('src');
  img.hidden = !on;
  const b = $('#qr-lan');
  b.textContent = on ? 'Stop sharing' : 'Share on this network';
  b.setAttribute('aria-pressed', String(on));
}

function share(part) {
  const box = $('#qr');
  if (part !== 'share' && part !== 'quit') {
    if (qrLocked || box.hidden) return;
    box.hidden = true;
    if (qrBack && qrBack.isConnected) qrBack.focus({ preventScroll: true });
    qrBack = null;
    return;
  }
  if (!box.hidden) return;
  qrBack = document.activeElement;
  if (part === 'quit') {
    // A refused or failed quit left its own text; the panel always opens on the question.
    $('#qr-ask').textContent = QUIT_ASK;
    $('#qr-stop').hidden = false;
    $('#qr-x').hidden = false;
  }
  $('#qr-share').hidden = part !== 'share';
  $('#qr-quit').hidden = part !== 'quit';
  box.hidden = false;
  (part === 'quit' ? $('#qr-stop') : $('#qr-x')).focus();
}

async function lanToggle() {
  const on = $('#qr-lan').getAttribute('aria-pressed') === 'true';
  const r = await kq(on ? '/api/lan/off' : '/api/lan/on');
  if (!r) { $('#qr-what').textContent = 'kestrum is not answering.'; return; }
  const text = await r.text().catch(() => '');
  if (!r.ok) { $('#qr-what').textContent = text; return; }
  let s = null;
  try { s = JSON.parse(text); } catch { /* shown below as not answering properly */ }
  if (isObj(s)) lanShow(s.lan);
  else $('#qr-what').textContent = text;
}

async function quit() {
  const ask = $('#qr-ask'), close = $('#qr-x');
  $('#qr-stop').hidden = true;
  close.hidden = true;
  ask.textContent = 'Stopping…';
  for (const m of [$('#audio'), $('#video')]) m.pause();
  qrLocked = true;
  const r = await kq('/api/quit');
  if (r && r.status === 403) {
    qrLocked = false;
    ask.textContent = 'Only this computer can stop kestrum.';
    close.hidden = false;
    close.focus();
    return;
  }
  for (let k = 0; k < 50; k++) {
    if (k) await sleep(200);
    if (await gone()) {
      ask.textContent = 'kestrum has stopped. You can unplug the stick now.';
      $('#qr').tabIndex = -1;
      $('#qr').focus();
      return;
    }
  }
  qrLocked = false;
  ask.textContent = 'kestrum is still running. Close its window, then unplug the stick.';
  close.hidden = false;
  close.focus();
}

if (onThisComputer) {
  $('#phone').hidden = false;
  $('#quit').hidden = false;
  askState().then(s => { if (s) lanShow(s.lan); });
}
$('#phone').addEventListener('click', () => share('share'));
$('#quit').addEventListener('click', () => share('quit'));
$('#qr-x').addEventListener('click', () => share());
$('#qr-lan').addEventListener('click', lanToggle);
$('#qr-stop').addEventListener('click', quit);
$('#qr').addEventListener('click', e => { if (e.detail < 2 && e.target === $('#qr')) share(); });
window.addEventListener('keydown', e => {
  if ($('#qr').hidden || e.key !== 'Escape') return;
  e.preventDefault();
  e.stopImmediatePropagation();
  share();
}, true);
