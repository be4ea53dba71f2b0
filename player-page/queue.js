'use strict';
// Play next, adding to the queue, and editing Up next.

// Picks made by play next: their queue indices, how many still wait right after the
// current track, the track they wait after, and the queue they belong to (a copy, so that
// an album's own list never changes).
let picks = { q: null, set: new Set(), waiting: 0, anchor: -1 };

// The queue as the picks' own copy, made once before the first change.
function ownQueue() {
  if (picks.q === queue) return;
  queue = queue.slice();
  picks = { q: queue, set: new Set(), waiting: 0, anchor: -1 };
}

function playNext(rel) {
  const t = byRel.get(rel);
  if (!t) return;
  if (at < 0 || !queue[at]) { play([t], 0); return; }
  if (picks.q !== queue || picks.anchor !== at) picks.waiting = 0;
  ownQueue();
  queue.push(t);
  const k = queue.length - 1;
  picks.set.add(k);
  order.splice(order.indexOf(at) + 1 + picks.waiting, 0, k);
  picks.waiting++;
  picks.anchor = at;
  upnext();
}

// Appends a track at the end of the play order (plays it when nothing plays).
function addToQueue(rel) {
  const t = byRel.get(rel);
  if (!t) return;
  if (at < 0 || !queue[at]) { play([t], 0); return; }
  ownQueue();
  queue.push(t);
  order.push(queue.length - 1);
  upnext();
}

// Picks keep their place across reorders: the block of played picks, the current track and
// the waiting picks goes first with shuffle, else where the list was going on.
const reorderPlain = reorder;
reorder = function () {
  if (picks.q !== queue || !picks.set.size || order.length !== queue.length) { reorderPlain(); return; }
  const p = order.indexOf(at);
  const before = order.slice(0, Math.max(0, p)).filter(k => picks.set.has(k));
  const after = order.slice(p + 1).filter(k => picks.set.has(k));
  const firstNon = order.slice(p + 1).find(k => !picks.set.has(k));
  reorderPlain();
  const block = [...before, at, ...after];
  const inBlock = new Set(block);
  order = order.filter(k => !inBlock.has(k));
  let pos = 0;
  if (!mode.shuffle) {
    pos = picks.set.has(at) ? (firstNon === undefined ? -1 : order.indexOf(firstNon)) : order.findIndex(k => k > at);
    if (pos < 0) pos = order.length;
  }
  order.splice(pos, 0, ...block);
  picks.waiting = after.length;
};

// Removes queue index k (never the current track) from the queue and its order.
function unqueue(k) {
  if (k === at || !queue[k]) return;
  const rows = [...$('#upnext').querySelectorAll('li.row[data-q]')];
  const place = rows.findIndex(r => +r.dataset.q === k);
  if (picks.q !== queue) picks = { q: queue, set: new Set(), waiting: 0, anchor: -1 };
  if (picks.set.has(k)) {
    const p = order.indexOf(at), pk = order.indexOf(k);
    if (pk > p && pk <= p + picks.waiting) picks.waiting--;
  }
  const down = j => (j > k ? j - 1 : j);
  queue = queue.filter((_, j) => j !== k);
  order = order.filter(j => j !== k).map(down);
  at = down(at);
  picks = { q: queue, set: new Set([...picks.set].filter(j => j !== k).map(down)), waiting: picks.waiting, anchor: down(picks.anchor) };
  upnext();
  const now = [...$('#upnext').querySelectorAll('li.row[data-q]')];
  const to = now[place] || now[place - 1] || $('#upn');
  to.focus({ preventScroll: true });
}

// Alt + Arrow moves a row one place in the play order, never onto the current track.
function upnextMove(k, d) {
  const p = order.indexOf(at), pk = order.indexOf(k), to = pk + d;
  if (pk < 0 || to <= p || to >= order.length || pk <= p) return;
  order[pk] = order[to];
  order[to] = k;
  upnext();
  const row = $('#upnext').querySelector('li.row[data-q="' + k + '"]');
  if (row) row.focus({ preventScroll: true });
}

$('#upnext').addEventListener('keydown', e => {
  const row = e.target.closest('li.row[data-q]');
  if (!row || e.target !== row) return;
  const k = +row.dataset.q;
  if (e.key === 'Enter') play(queue, k);
  else if (e.key === 'Delete') unqueue(k);
  else if (e.altKey && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) upnextMove(k, e.key === 'ArrowUp' ? -1 : 1);
  else return;
  e.preventDefault();
  e.stopPropagation();
});

// Row buttons: "⤵" on every track row, "⤵ Next" beside every album or playlist play button.
function nextButtons() {
  const v = $('#view');
  for (const row of v.querySelectorAll('li.row[data-rel]:not([data-pn])')) {
    row.dataset.pn = '1';
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'rb pn';
    b.title = 'Play next';
    b.setAttribute('aria-label', 'Play next: ' + ((trackOf(row) || {}).title || 'this track'));
    b.textContent = '⤵';
    const len = row.querySelector('.len');
    if (len) len.before(b); else row.append(b);
  }
  for (const p of v.querySelectorAll('button.play:not([data-shuffle]):not([data-pn])')) {
    p.dataset.pn = '1';
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'pn-all';
    b.title = 'Play these next';
    b.textContent = '⤵ Next';
    p.after(b);
  }
}
new MutationObserver(nextButtons).observe($('#view'), { childList: true, subtree: true });

$('#view').addEventListener('click', e => {
  const b = e.target.closest('button.pn, button.pn-all');
  if (!b) return;
  e.stopPropagation();
  // The second click of a double click picks nothing more: one pick was meant.
  if (e.detail > 1) return;
  if (b.classList.contains('pn')) {
    playNext(b.closest('li.row').dataset.rel);
    b.textContent = '✓';
    setTimeout(() => { b.textContent = '⤵'; }, 900);
    return;
  }
  const scope = b.closest('section.album') || $('#view');
  for (const row of scope.querySelectorAll('ol.tracks li.row[data-rel]')) playNext(row.dataset.rel);
}, true);

document.addEventListener('keydown', e => {
  if (e.key !== 'a' || e.ctrlKey || e.metaKey || e.altKey) return;
  const row = document.activeElement && document.activeElement.closest && document.activeElement.closest('#view li.row[data-rel]');
  if (!row || row !== document.activeElement) return;
  playNext(row.dataset.rel);
  e.preventDefault();
});
