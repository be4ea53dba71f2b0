// Steps 3 and 4: the plan of the picked source for the picked sticks, the label gate, the
// write, its progress with speed and time left, and Cancel.
'use strict';
(function () {
  const { $, h, api, say, size, S } = KQ;
  let shown = null;        // the plan answer on screen
  let following = false;
  let lastJob = null;      // the copy job's last progress answer on screen

  const list = (title, lines, line) => {
    if (!lines.length) return null;
    const more = lines.length > 500 ? h('li', { class: 'dim' }, '…and ' + (lines.length - 500) + ' more') : null;
    return h('details', {}, h('summary', {}, title + ' (' + lines.length + ')'),
      h('ul', {}, lines.slice(0, 500).map(x => h('li', {}, line(x))), more));
  };
  const arr = v => (Array.isArray(v) ? v : []);
  // A stick the plan has nothing to add or replace on takes no part in the write.
  const writes = s => arr(s.add).length + arr(s.replace).length > 0;

  function sourceNote(p) {
    const stale = arr(p.stale);
    if (p.packed && !stale.length) return null;
    const text = !p.packed
      ? 'The source is not packed yet: the stick would have nothing to double-click and no index.'
      : stale.length + ' file(s) changed since the last Pack (' + stale[0] + '); the stick would start slower.';
    const b = h('button', { type: 'button', 'data-repack': '' }, 'Pack, then Check again');
    b.addEventListener('click', async () => {
      b.disabled = true;
      if (KQ.pack && (await KQ.pack())) check();
      else b.disabled = false;
    });
    return h('div', { class: 'card', 'data-stale': '' }, h('p', { class: 'warn' }, '! ' + text), b);
  }

  function card(s) {
    const add = arr(s.add), replace = arr(s.replace), extra = arr(s.extra), partial = arr(s.partial);
    const clash = arr(s.clash), differ = arr(s.settings_differ);
    const fit = typeof s.fits === 'string'
      ? h('p', { class: 'bad', 'data-fits': '' }, '✗ ' + s.fits)
      : h('p', { class: 'good' }, add.length + replace.length ? '✓ fits' : '✓ already up to date');
    const hint = KQ.reach(s.fs);
    const label = typeof s.label === 'string' ? s.label : null;
    const field = writes(s) ? h('input', { 'data-label': s.path, autocomplete: 'off', spellcheck: 'false' }) : null;
    if (field) field.addEventListener('input', () => {
      field.classList.toggle('match', label !== null && field.value === label);
      writeGate();
    });
    const file = x => x.rel + ' · ' + size(x.size);
    return h('div', { class: 'card', 'data-plan': s.path },
      KQ.stickHead(s.path, label),
      h('div', { class: 'nums' },
        h('span', {}, 'free ', h('b', {}, size(s.free))), h('span', {}, 'to write ', h('b', {}, size(s.bytes))),
        h('span', {}, 'new ', h('b', {}, add.length)), h('span', {}, 'changed ', h('b', {}, replace.length)),
        h('span', {}, 'same ', h('b', {}, s.same)), h('span', {}, 'fs ', h('b', {}, typeof s.fs === 'string' ? s.fs : '?'))),
      fit,
      hint ? h('p', { class: 'warn', 'data-reach': '' }, '! ' + hint) : null,
      extra.length ? h('p', { class: 'dim' }, extra.length + ' extra file(s) on the stick are kept (nothing is deleted).') : null,
      clash.length && typeof s.fits !== 'string'
        ? h('p', { class: 'warn', 'data-clash': '' }, clash.length + ' name(s) differ only by case: fine on this stick, but a FAT/exFAT/NTFS copy would keep one.')
        : null,
      differ.length
        ? h('p', { class: 'dim', 'data-settings': '' }, 'Its settings differ from the source (' + differ.join(', ') + '); writing never replaces the stick\'s kestrum.toml.')
        : null,
      list('New files', add, file), list('Changed files', replace, file), list('Extras kept', extra, x => x),
      list('Unfinished copies (.kqpart)', partial, x => x), list('Name clashes', clash, x => x),
      field
        ? h('label', {}, 'Type the label ' + (label === null ? '?' : label) + ' to write:', field)
        : h('p', { class: 'dim', 'data-nothing': '' }, 'Nothing to write on this stick; it needs no label.'));
  }

  // The label field of each stick to write, in card order.
  const fieldOf = path => [...document.querySelectorAll('#plans [data-label]')].find(f => f.getAttribute('data-label') === path);

  function writeGate() {
    const sticks = shown ? arr(shown.sticks).filter(writes) : [];
    const unfit = sticks.filter(s => typeof s.fits === 'string').length;
    const missing = sticks.filter(s => { const f = fieldOf(s.path); return !f || typeof s.label !== 'string' || f.value !== s.label; }).length;
    $('#write').disabled = !sticks.length || unfit > 0 || missing > 0;
    $('#why').textContent = !sticks.length ? 'nothing to write: every stick is up to date'
      : unfit ? unfit + ' stick(s) do not fit' : missing ? 'type the label of ' + missing + ' more stick(s)' : 'ready';
  }

  async function check() {
    say('');
    let p;
    try {
      p = await api('POST', '/api/plan', [['source', S.src], ...S.sticks.map(s => ['stick', s])]);
    } catch (e) {
      KQ.failed(e);
      return;
    }
    shown = p;
    const area = $('#plans');
    area.replaceChildren();
    const note = sourceNote(p);
    if (note) area.append(note);
    for (const s of arr(p.sticks)) area.append(card(s));
    $('#s-plan').hidden = false;
    $('#s-job').hidden = true;
    writeGate();
    $('#s-plan').scrollIntoView({ block: 'start' });
  }
  KQ.check = check;

  async function write() {
    if (!shown) return;
    // One label per stick in card order; a stick with nothing to write sends none of its own.
    const labels = arr(shown.sticks).map(s => { const f = fieldOf(s.path); return ['label', f ? f.value : '']; });
    const id = shown.plan;
    shown = null;
    $('#s-plan').hidden = true;
    $('#write').disabled = true;
    try {
      await api('POST', '/api/apply', [['plan', id], ...labels]);
    } catch (e) {
      KQ.failed(e);
      return;
    }
    say('');
    watch();
  }

  const percent = r => {
    if (r.total_bytes) return Math.floor((100 * r.bytes) / r.total_bytes);
    if (r.total) return Math.round((100 * r.copied) / r.total);
    return 100;
  };
  const clamp = n => Math.max(0, Math.min(100, Number.isFinite(n) ? n : 0));

  function jobCard(j, r) {
    const fails = arr(r.failed);
    const left = r.total - r.copied - fails.length;
    const bar = h('div', {});
    bar.style.width = clamp(percent(r)) + '%';
    let line = r.copied + ' of ' + r.total + ' files · ' + size(r.bytes) + ' of ' + size(r.total_bytes);
    if (!j.done && r.bytes > 0 && j.elapsed_ms > 0 && r.bytes < r.total_bytes) {
      const rate = r.bytes / (j.elapsed_ms / 1000);
      const secs = Math.ceil((r.total_bytes - r.bytes) / rate);
      line += ' · ' + size(rate) + '/s · ' + (secs < 90 ? secs + ' s left' : Math.ceil(secs / 60) + ' min left');
    }
    if (left > 0 && r.current) line += ' · ' + r.current;
    let tail = null;
    if (fails.length) {
      tail = [h('p', { class: 'bad' }, fails.length + ' failed:'), h('ul', {}, fails.map(f => h('li', {}, f.rel + ': ' + f.error)))];
    } else if (left <= 0) {
      tail = h('p', { class: 'good', 'data-ok': '' }, '✓ done');
    } else if (j.done && j.cancelled) {
      tail = h('p', { class: 'warn', 'data-cancelled': '' }, 'Cancelled: ' + left + ' file(s) not written; Check again to finish.');
    }
    return h('div', { class: 'card' + (left <= 0 ? ' done' : ''), 'data-job': r.path },
      KQ.stickHead(r.path), h('div', { class: 'bar' }, bar), h('p', {}, line), tail);
  }

  async function watch() {
    if (following) return;
    following = true;
    try {
      for (;;) {
        let j;
        try {
          j = await api('GET', '/api/progress');
        } catch (e) {
          KQ.failed(e);
          return;
        }
        if (!j.job || !String(j.job).startsWith('j')) return;
        show(j);
        if (j.done) return;
        await new Promise(r => setTimeout(r, 500));
      }
    } finally {
      following = false;
    }
  }

  const cancel = h('button', { type: 'button', id: 'cancel' }, 'Cancel');
  cancel.addEventListener('click', async () => {
    cancel.disabled = true;
    try { await api('POST', '/api/cancel'); } catch (e) { KQ.failed(e); }
  });

  function draw(j) {
    lastJob = j;
    $('#job').replaceChildren(...arr(j.sticks).map(r => jobCard(j, r)));
  }
  // The job was drawn before the stick list gave the labels of its cards.
  document.addEventListener('kq-sticks', () => { if (lastJob && !$('#s-job').hidden) draw(lastJob); });

  function show(j) {
    const sec = $('#s-job');
    sec.hidden = false;
    sec.setAttribute('data-done', j.done ? 'true' : 'false');
    const rows = arr(j.sticks);
    draw(j);
    if (!cancel.isConnected) $('#job-buttons').prepend(cancel);
    cancel.hidden = !!j.done;
    if (j.done) cancel.disabled = false;
    $('#again').hidden = !j.done;
    if (!j.done) return;
    const failed = rows.reduce((n, r) => n + arr(r.failed).length, 0);
    if (KQ.verifyOffer) KQ.verifyOffer(rows.map(r => r.path), !failed && !j.cancelled, typeof j.source === 'string' ? j.source : S.src);
    if (j.cancelled) say('Cancelled. Unfinished files stay as .kqpart; Check again to finish.');
    else if (failed) say('Finished with ' + failed + ' failed file(s); see each stick.');
    else say('Finished: every stick is written. Eject, replug each stick, then Verify.', true);
  }

  KQ.busy($('#check'), () => { $('#s-verify').hidden = true; return check(); });
  $('#write').addEventListener('click', write);
  $('#again').addEventListener('click', () => {
    $('#s-job').hidden = true;
    $('#s-verify').hidden = true;
    $('#receipt-go').hidden = true;
    say('');
  });
  document.addEventListener('DOMContentLoaded', () => { if (KQ.token) watch(); });
})();
