'use strict';
// Resume spots of long items, the home Continue row, and the last view.

// The Continue row of home; filled once resume spots are kept.
function contRow() { return ''; }

// Opened without a hash: go back to the last artist, album, images or docs view.
(() => {
  if (location.hash && location.hash !== '#') return;
  const h = stored('kq-view', v => typeof v === 'string');
  if (h && /^#\/(a\/\d+(\/\d+)?|images|docs)$/.test(h)) {
    history.replaceState(null, '', h);
    lastHash = location.hash;
  }
})();
