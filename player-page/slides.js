'use strict';
// The images view and its grid; the on-page viewer and slideshow build on these tiles.

function imgGrid(list, level) {
  const tiles = list.map(x => '<a class="tile img" href="' + esc(url(x.rel)) + '" target="_blank" rel="noopener" data-img="' +
    lib.images.indexOf(x) + '"><img class="art" loading="lazy" alt="" src="' + esc(url(x.rel)) + '" data-ph="' + esc(x.title) +
    '"><b>' + esc(x.title) + '</b></a>').join('');
  return (level ? '<h' + level + '>Images</h' + level + '>' : '') + '<div class="grid">' + tiles + '</div>';
}

function imagesView() {
  $('#view').innerHTML = lib.images.length ? imgGrid(lib.images, 1) : '<p class="empty">No images on this stick.</p>';
}
