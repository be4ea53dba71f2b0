// Beside the steps: making a new source, packing the picked source, and the health check.
'use strict';
(function () {
  const { $, h, api, say, S } = KQ;
  let packedFor = null;

  KQ.onGate = function gate() {
    if (S.src !== packedFor) $('#packed').textContent = '';
    $('#pack').disabled = !S.src;
    $('#health').disabled = !(S.src || S.sticks.length);
  };

  // The Kind radio group: click, arrow keys, and only the picked one reachable by Tab.
  const kinds = [...document.querySelectorAll('#new-preset [data-preset]')];
  let preset = 'general';
  function pick(b, focus) {
    preset = b.getAttribute('data-preset');
    for (const k of kinds) {
      k.setAttribute('aria-checked', k === b ? 'true' : 'false');
      k.tabIndex = k === b ? 0 : -1;
    }
    if (focus) b.focus();
  }
  for (const b of kinds) {
    b.addEventListener('click', () => pick(b, false));
    b.addEventListener('keydown', e => {
      const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[e.key];
      if (!step) return;
      e.preventDefault();
      pick(kinds[(kinds.indexOf(b) + step + kinds.length) % kinds.length], true);
    });
  }
  const form = $('#new-form');
  form.addEventListener('reset', () => pick(kinds[0], false));
  form.addEventListener('submit', async e => {
    e.preventDefault();
    const name = $('#new-name').value.trim();
    if (!name || /[\\/]/.test(name) || name === '.' || name === '..') {
      say('Folder name: one plain name, no / or \\.');
      return;
    }
    const button = form.querySelector('button[type=submit]');
    button.disabled = true;
    try {
      const r = await api('POST', '/api/new', [['dir', KQ.join(S.here, name)], ['preset', preset], ['label', $('#new-label').value.trim()]]);
      say('Made ' + r.dir + '. Fill its media/ folders, then Pack.', true);
      form.reset();
      $('#new').open = false;
      await KQ.openDir(S.here);
      KQ.pickSource(String(r.dir));
    } catch (err) {
      KQ.failed(err);
    }
    button.disabled = false;
  });

  async function pack() {
    const note = $('#packed');
    note.className = 'note';
    note.removeAttribute('title');
    note.textContent = 'packing…';
    // The note, good or bad, stands until another source is picked.
    packedFor = S.src;
    let ok = false;
    try {
      const r = await api('POST', '/api/pack', [['source', S.src]]);
      const wrote = Array.isArray(r.wrote) ? r.wrote : [];
      note.className = 'good';
      note.textContent = 'Packed: ' + wrote.length + ' files (launchers, start files, index, library.js).';
      note.title = wrote.join('\n');
      ok = true;
    } catch (e) {
      note.className = 'bad';
      note.textContent = e.message;
      KQ.failed(e);
    }
    return ok;
  }
  KQ.pack = KQ.busy($('#pack'), pack);

  const marks = { error: '✗', warn: '!' };
  async function health() {
    const folders = [...(S.src ? [[S.src, true]] : []), ...S.sticks.map(s => [s, false])];
    const answers = await Promise.all(folders.map(([f]) =>
      api('GET', '/api/doctor?stick=' + encodeURIComponent(f))
        .catch(e => ({ ok: false, findings: [{ level: 'error', text: e.message }] }))));
    const box = $('#doctor');
    box.replaceChildren();
    folders.forEach(([f, isSource], i) => {
      const a = answers[i] || {};
      const findings = Array.isArray(a.findings) ? a.findings : [];
      const head = isSource ? h('div', { class: 'head' }, h('b', {}, 'Source'), h('small', {}, f)) : KQ.stickHead(f);
      const summary = a.ok
        ? h('p', { class: 'good' }, findings.length ? 'Usable; notes below.' : 'All good.')
        : h('p', { class: 'bad' }, 'Problems found:');
      const rows = findings.map(x => {
        const level = String(x.level);
        return h('li', { class: level === 'error' ? 'bad' : level === 'warn' ? 'warn' : 'info', 'data-level': level },
          (marks[level] || '·') + ' ' + x.text);
      });
      let repack = null;
      if (isSource && findings.some(x => String(x.text).includes('pack again'))) {
        repack = h('button', { type: 'button', 'data-repack-health': '' }, 'Pack, then Health again');
        repack.addEventListener('click', async () => { if (await KQ.pack()) runHealth(); });
      }
      box.append(h('div', { class: 'card', 'data-doctor': f, 'data-ok': a.ok ? 'true' : 'false', 'data-source': isSource ? '' : false },
        head, summary, rows.length ? h('ul', {}, rows) : null, repack));
    });
  }
  const runHealth = KQ.busy($('#health'), health);
})();
