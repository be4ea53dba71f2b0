'use strict';
// Page-wide keys and moves: the A–Z bar and the search key. The image viewer, arrow
// moves, volume, speed and the share and quit panel join here later.

const sleep = ms => new Promise(res => setTimeout(res, ms));

const inField = el => !!el && (el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName));

function initial(name) {
  const c = ([...String(name ?? '').normalize('NFD')][0] || '').toUpperCase();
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
// Only the backdrop closes the viewer: not the image, not its own buttons.
$('#lb').addEventListener('click', e => { if (e.target === $('#lb') || e.target === $('#lb-cap')) unview(); });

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
