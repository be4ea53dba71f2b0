'use strict';
// The images view grouped by folder, and the slideshow of the viewer.

const SLIDE_MS = 5000;

// The folders between the images section and the file, joined by " / ".
function imgFolder(x) {
  return String(x.rel).split('/').slice(2, -1).join(' / ');
}

function imgGrid(list, level) {
  const tiles = list.map(x => '<a class="tile img" href="' + esc(url(x.rel)) + '" target="_blank" rel="noopener" data-img="' +
    lib.images.indexOf(x) + '"><img class="art" loading="lazy" alt="" src="' + esc(url(x.rel)) + '" data-ph="' + esc(x.title) +
    '"><b>' + esc(x.title) + '</b></a>').join('');
  return (level ? '<h' + level + '>Images</h' + level + '>' : '') + '<div class="grid imgs">' + tiles + '</div>';
}

const slideBtn = folder => '<button type="button" class="slide" data-slides="' + (folder === null ? '' : esc(folder)) +
  '"' + (folder === null ? ' data-all="1"' : '') + '>▶ Slideshow</button>';

function imagesView() {
  const v = $('#view'), all = lib.images;
  if (!all.length) { v.innerHTML = '<p class="empty">No images on this stick.</p>'; return; }
  const groups = new Map();
  for (const x of all) {
    const f = imgFolder(x);
    if (!groups.has(f)) groups.set(f, []);
    groups.get(f).push(x);
  }
  let html = '<h1>Images' + (all.length > 1 ? ' ' + slideBtn(null) : '') + '</h1>';
  if (groups.size < 2) html += imgGrid(all, 0);
  else {
    for (const [f, list] of groups) {
      html += '<h2>' + esc(f || 'Other images') + ' <small>' + list.length + '</small>' +
        (list.length > 1 ? ' ' + slideBtn(f) : '') + '</h2>' + imgGrid(list, 0);
    }
  }
  v.innerHTML = html;
}

let slideTimer = 0;
function slides(on) {
  clearInterval(slideTimer);
  slideTimer = 0;
  const b = $('#lb-play');
  if (on && !$('#lb').hidden && lbSet.length > 1) {
    slideTimer = setInterval(() => {
      if ($('#lb').hidden) { slides(false); return; }
      view(viewNext(1), lbSet);
      preload(viewNext(1));
    }, SLIDE_MS);
    preload(viewNext(1));
  }
  const going = !!slideTimer;
  b.textContent = going ? '❚❚' : '▶';
  b.setAttribute('aria-pressed', String(going));
}
const slideToggle = () => slides(!slideTimer);

// The image after the one shown is loaded ahead so the next slide appears at once.
function preload(i) {
  const x = lib.images[i];
  if (x) new Image().src = url(x.rel);
}

$('#view').addEventListener('click', e => {
  const b = e.target.closest('button[data-slides]');
  if (!b) return;
  e.preventDefault();
  const set = lib.images.map((_, i) => i).filter(i => b.dataset.all || imgFolder(lib.images[i]) === b.dataset.slides);
  if (!set.length) return;
  view(set[0], set);
  slides(true);
});
$('#lb-play').addEventListener('click', slideToggle);
