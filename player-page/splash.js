'use strict';
// The boot splash: shows the scan's progress and steps aside once the library is there.

const splash = (() => {
  const el = $('#splash');
  const born = performance.now();
  const still = matchMedia('(prefers-reduced-motion: reduce)').matches;
  let gone = false, finished = false;
  const remove = () => { gone = true; el.remove(); };
  // Any key skips the splash and does nothing else meanwhile.
  const onKey = e => {
    e.preventDefault();
    e.stopImmediatePropagation();
    remove();
    window.removeEventListener('keydown', onKey, true);
  };
  if (still) remove();
  else {
    el.addEventListener('click', remove);
    window.addEventListener('keydown', onKey, true);
  }
  return {
    tick(s) {
      if (gone || !s) return;
      const seen = Number(s.seen) || 0, total = Number(s.total) || 0;
      const bar = el.querySelector('.sp-bar'), fill = bar.firstElementChild;
      if (total > 0) {
        bar.classList.add('known');
        fill.style.width = Math.min(100, (seen / total) * 100).toFixed(1) + '%';
        $('#sp-n').textContent = 'Reading the stick · ' + seen.toLocaleString() + ' of ' + total.toLocaleString() + ' files';
      } else {
        $('#sp-n').textContent = 'Reading the stick…';
      }
    },
    done(now) {
      if (finished) return;
      finished = true;
      window.removeEventListener('keydown', onKey, true);
      if (gone) return;
      const stood = performance.now() - born;
      if (now || stood < 150 || still) { remove(); return; }
      setTimeout(() => {
        if (gone) return;
        el.classList.add('out');
        setTimeout(remove, 420);
      }, Math.max(0, SPLASH_MIN - stood));
    },
  };
})();
