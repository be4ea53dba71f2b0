// Missing album covers on the picked sticks, and the cover-lookup job.
'use strict';
(function () {
  const { $, h, api, say, S } = KQ;
  let running = false;
  let picked = null;
  let cards = [];   // [{ stick, answer, field, button }]
  const arr = v => (Array.isArray(v) ? v : []);

  function judge() {
    for (const c of cards) {
      if (!c.button) continue;
      const label = c.answer.label;
      c.button.disabled = running || c.answer.enrichment !== true || typeof label !== 'string' || c.field.value !== label;
    }
  }

  function card(stick, a, error) {
    if (error) return { stick, answer: {}, node: h('div', { class: 'card', 'data-covers': stick }, KQ.stickHead(stick), h('p', { class: 'bad' }, error)) };
    const missing = Number(a.missing) || 0;
    const unrecordable = Number(a.unrecordable) || 0;
    const c = { stick, answer: a };
    const parts = [KQ.stickHead(stick, typeof a.label === 'string' ? a.label : null)];
    parts.push(missing
      ? h('p', {}, missing + ' album folder(s) lack art and were not looked up yet.')
      : h('p', { class: 'good' }, '✓ no album folder left to look up'));
    if (unrecordable) {
      parts.push(h('p', { class: 'warn', 'data-unrecordable': String(unrecordable) }, '! ' + unrecordable +
        ' album folder(s) left out: a tab or line break in a folder name cannot be recorded in cache/enrich.tsv.'));
    }
    if (missing) {
      if (a.enrichment !== true) {
        parts.push(h('p', { class: 'dim', 'data-cover-off': '' }, 'Online covers are off on this stick. To allow them, set ',
          h('code', {}, 'enrichment = true'), ' in its kestrum.toml, then press Missing covers again.'));
      }
      parts.push(h('p', { class: 'dim' }, 'Fetching sends artist and album names to MusicBrainz and the Cover Art Archive, and writes covers into the stick\'s cache folder.'));
      c.field = h('input', { 'data-cover-label': stick, autocomplete: 'off' });
      c.button = h('button', { type: 'button', class: 'primary', 'data-cover-go': stick, disabled: true }, 'Fetch covers');
      c.field.addEventListener('input', judge);
      c.button.addEventListener('click', () => fetchCovers(c));
      parts.push(h('label', {}, 'Type the label ' + (typeof a.label === 'string' ? a.label : '?') + ' to fetch:', c.field), c.button);
    }
    c.node = h('div', { class: 'card', 'data-covers': stick, 'data-missing': String(missing) }, ...parts);
    return c;
  }

  async function look() {
    const picks = S.sticks.slice();
    const key = picks.join('\n');
    const answers = await Promise.all(picks.map(s => api('GET', '/api/covers?stick=' + encodeURIComponent(s))
      .then(a => [a, null], e => [null, e.message])));
    if (S.sticks.join('\n') !== key) return;
    cards = picks.map((s, i) => card(s, answers[i][0], answers[i][1]));
    $('#covers').replaceChildren(...cards.map(c => c.node));
    judge();
  }

  async function fetchCovers(c) {
    say('');
    running = true;
    judge();
    try {
      await api('POST', '/api/covers', [['stick', c.stick], ['label', c.field.value]]);
    } catch (e) {
      running = false;
      KQ.failed(e);
      judge();
      return;
    }
    $('#s-job').hidden = true;
    follow(false);
  }

  async function follow(onlyRunning) {
    let j;
    try {
      j = await api('GET', '/api/progress');
    } catch (e) {
      KQ.failed(e);
      running = false;
      judge();
      return;
    }
    if (!j.job || !String(j.job).startsWith('c') || (onlyRunning && j.done)) {
      running = false;
      judge();
      return;
    }
    running = !j.done;
    const r = arr(j.sticks)[0] || {};
    const pct = j.done || !r.total ? 100 : Math.round((100 * r.copied) / r.total);
    const bar = h('div', {});
    bar.style.width = Math.max(0, Math.min(100, pct)) + '%';
    const fails = arr(r.failed);
    const line = j.done
      ? r.copied + ' found · ' + r.missed + ' not found · ' + fails.length + ' failed'
      : r.copied + ' of ' + r.total + ' albums looked up' + (r.current ? ' · ' + r.current : '');
    $('#covers-out').replaceChildren(h('div', { class: 'card' + (j.done ? ' done' : ''), 'data-cover-job': String(j.job), 'data-done': j.done ? 'true' : 'false' },
      KQ.stickHead(String(r.path ?? '')), h('small', { class: 'dim' }, 'albums looked up'), h('div', { class: 'bar' }, bar), h('p', {}, line),
      fails.length ? [h('p', { class: 'bad' }, 'Failed (the next run tries these again):'), h('ul', {}, fails.map(f => h('li', {}, f.rel + ': ' + f.error)))] : null));
    if (!j.done) {
      setTimeout(() => follow(false), 500);
      return;
    }
    judge();
    if (cards.length) look();
  }

  KQ.busy($('#covers-look'), look);
  const before = KQ.onGate;
  KQ.onGate = function gate() {
    if (before) before();
    $('#covers-look').disabled = !S.sticks.length;
    const key = S.sticks.join('\n');
    if (key === picked) return;
    picked = key;
    cards = [];
    $('#covers').replaceChildren();
  };
  document.addEventListener('DOMContentLoaded', () => { if (KQ.token) follow(true); });
})();
