'use strict';
// The docs view and its list; the text and Markdown reader builds on these rows.

const DOC_DIR = 'media/docs/';

function docList(list, level) {
  const rows = list.map(x => {
    const ext = (/\.([^./]*)$/.exec(x.rel) || ['', ''])[1].toUpperCase();
    return '<li><a href="' + esc(url(x.rel)) + '" target="_blank" rel="noopener">' + esc(x.title) +
      ' <small class="tag">' + esc(ext) + ' ↗</small></a></li>';
  }).join('');
  return (level ? '<h' + level + '>Docs</h' + level + '>' : '') + '<ul class="docs">' + rows + '</ul>';
}

function docsView() {
  $('#view').innerHTML = lib.docs.length ? docList(lib.docs, 1) : '<p class="empty">No docs on this stick.</p>';
}

// One document by its key; until the in-page reader lands a doc offers its file.
function doc(key) {
  let rel = null;
  try { rel = DOC_DIR + decodeURIComponent(key.split('?c=')[0]); } catch { /* undecodable: found nothing */ }
  const d = rel && lib.docs.find(x => x.rel === rel);
  $('#view').innerHTML = d
    ? '<p><a href="#/docs">← Docs</a></p><h1>' + esc(d.title) + '</h1><p><a href="' + esc(url(d.rel)) + '" target="_blank" rel="noopener">Open file</a></p>'
    : '<p class="empty">That doc is not on this stick. <a href="#/docs">All docs</a></p>';
}
