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
