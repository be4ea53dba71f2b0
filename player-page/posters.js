'use strict';
// The artist hero, disc rows in track lists and small video posters on track rows.

function hero(a, i, tracks) {
  const p = firstCover(a);
  return '<div class="hero">' +
    (p ? '<div class="hero-bg" aria-hidden="true" style="background-image:' + esc(cssUrl(url(p))) + '"></div>' : '') +
    art(p, a.name) + '<div class="hero-txt"><h1>' + esc(a.name) + '</h1><p class="sub">' +
    plural(a.albums.length, 'album') + ' · ' + plural(tracks.length, 'track') + esc(totalTime(tracks)) +
    '</p><button type="button" class="play" data-play="all">▶ Play all</button> ' +
    '<button type="button" class="play" data-shuffle="' + i + '">🔀 Shuffle</button></div></div>';
}

const discOf = t => (t && typeof t.disc === 'number' ? t.disc : 1);

function discRows(list) {
  if (list.dataset.discs) return;
  list.dataset.discs = '1';
  const rows = [...list.querySelectorAll(':scope > li.row')];
  const discs = rows.map(r => discOf(trackOf(r)));
  if (new Set(discs).size < 2) return;
  rows.forEach((r, k) => {
    if (k === 0 || discs[k] !== discs[k - 1]) {
      r.insertAdjacentHTML('beforebegin', '<li class="disc" aria-hidden="true">Disc ' + discs[k] + '</li>');
    }
  });
}

function posterOf(row) {
  if (row.dataset.pst) return;
  row.dataset.pst = '1';
  const t = trackOf(row);
  if (!t || !t.video || !t.poster) return;
  const img = document.createElement('img');
  img.className = 'poster';
  img.loading = 'lazy';
  img.alt = '';
  img.src = url(t.poster);
  img.addEventListener('error', () => img.remove());
  const n = row.querySelector('.n');
  if (n) n.after(img); else row.prepend(img);
}

new MutationObserver(() => {
  const v = $('#view');
  for (const list of v.querySelectorAll('ol.tracks:not([data-discs])')) discRows(list);
  for (const row of v.querySelectorAll('li.row[data-rel]:not([data-pst])')) posterOf(row);
}).observe($('#view'), { childList: true, subtree: true });

// Until its first frame a video shows its item's poster; one without keeps none of another's.
video.addEventListener('loadstart', () => {
  const t = queue[at];
  if (t && t.video && t.poster) video.poster = url(t.poster);
  else video.removeAttribute('poster');
});
