// Importing an old computer's media from the open folder into the picked source.
'use strict';
(function () {
  const { $, h, api, say, size, S } = KQ;
  const body = $('#imp-body');
  const where = h('p', {});
  const go = h('button', { type: 'button', class: 'primary' }, 'Plan import');
  const note = h('p', { class: 'note' });
  const planBox = h('div', {});
  const jobBox = h('div', {});
  let madeFor = null;
  const arr = v => (Array.isArray(v) ? v : []);
  body.append(h('p', { class: 'dim' }, 'Open the old folder in the list above; it is only read. Music is sorted by its tags, playlists follow it, nothing in the source is overwritten. Plan first: nothing is copied until Copy.'),
    where, go, note, planBox, jobBox);

  function refresh() {
    where.textContent = 'From ' + (S.here || '?') + ' into ' + (S.src || 'no source picked');
    go.disabled = !(S.here && S.src);
    if (madeFor && madeFor !== S.here + '\n' + S.src) {
      madeFor = null;
      planBox.replaceChildren();
    }
  }

  const list = (title, lines, line, open) => {
    const more = lines.length > 300 ? h('li', { class: 'dim' }, '…and ' + (lines.length - 300) + ' more') : null;
    return h('details', { open }, h('summary', {}, title), h('ul', {}, lines.slice(0, 300).map(x => h('li', { 'data-from': String(x.from) }, line(x))), more));
  };

  go.addEventListener('click', async () => {
    say('');
    planBox.replaceChildren();
    note.className = 'note';
    note.textContent = 'planning…';
    let p;
    try {
      p = await api('POST', '/api/import', [['from', S.here], ['source', S.src]]);
    } catch (e) {
      note.className = 'bad';
      note.textContent = e.message;
      return;
    }
    madeFor = S.here + '\n' + S.src;
    const copy = arr(p.copy), lists = arr(p.lists), skip = arr(p.skip);
    const n = copy.length + lists.length;
    note.className = 'note';
    note.textContent = n
      ? copy.length + ' file(s) and ' + lists.length + ' playlist(s) to copy, ' + skip.length + ' skipped. Nothing is written yet.'
      : 'Nothing to copy (' + skip.length + ' skipped): the source already has it all.';
    planBox.append(list(copy.length + ' to copy', copy, x => x.from + ' → ' + x.to, true));
    planBox.lastChild.setAttribute('data-imp', 'copy');
    if (lists.length) {
      planBox.append(list(lists.length + ' playlists to write', lists, x => x.from + ' → ' + x.to, true));
      planBox.lastChild.setAttribute('data-imp', 'lists');
    }
    if (skip.length) {
      planBox.append(list(skip.length + ' skipped', skip, x => x.from + ': ' + x.why, false));
      planBox.lastChild.setAttribute('data-imp', 'skip');
    }
    const left = arr(p.left);
    if (left.length) {
      planBox.append(list(left.length + ' left out (never imported)', left, x => x.from + ': ' + x.why, false));
      planBox.lastChild.setAttribute('data-imp', 'left');
    }
    if (n > 0) {
      const copyGo = h('button', { type: 'button', class: 'primary' }, 'Copy ' + n + ' into the source');
      copyGo.addEventListener('click', async () => {
        copyGo.disabled = true;
        try {
          await api('POST', '/api/import/go', [['plan', String(p.plan)]]);
        } catch (e) {
          planBox.replaceChildren();
          note.className = 'bad';
          note.textContent = e.message;
          return;
        }
        planBox.replaceChildren();
        note.className = 'note';
        note.textContent = 'copying…';
        $('#s-job').hidden = true;
        $('#s-verify').hidden = true;
        follow(false);
      });
      planBox.append(copyGo);
    }
  });

  async function follow(onlyRunning) {
    let j;
    try {
      j = await api('GET', '/api/progress');
    } catch (e) {
      KQ.failed(e);
      return;
    }
    if (!j.job || !String(j.job).startsWith('i') || (onlyRunning && j.done)) return;
    $('#imp').open = true;
    const r = arr(j.sticks)[0] || {};
    const fails = arr(r.failed);
    const bar = h('div', {});
    bar.style.width = Math.max(0, Math.min(100, r.total ? Math.round((100 * r.copied) / r.total) : 100)) + '%';
    jobBox.replaceChildren(h('div', { class: 'card' + (j.done ? ' done' : ''), 'data-imp-job': String(j.job), 'data-done': j.done ? 'true' : 'false' },
      h('div', { class: 'bar' }, bar),
      h('p', {}, r.copied + ' of ' + r.total + ' · ' + size(r.bytes) + (!j.done && r.current ? ' · ' + r.current : '')),
      fails.length ? [h('p', { class: 'bad' }, fails.length + ' failed:'), h('ul', {}, fails.map(f => h('li', {}, f.rel + ': ' + f.error)))] : null));
    if (!j.done) {
      setTimeout(() => follow(false), 400);
      return;
    }
    note.className = fails.length ? 'bad' : 'good';
    note.textContent = fails.length
      ? 'Copied ' + r.copied + '; ' + fails.length + ' failed. Plan again to finish.'
      : 'Copied ' + r.copied + ' into the source. Pack, then Check.';
  }

  document.addEventListener('kq-dir', refresh);
  const before = KQ.onGate;
  KQ.onGate = function gate() {
    if (before) before();
    refresh();
  };
  document.addEventListener('DOMContentLoaded', () => { if (KQ.token) follow(true); });
})();
