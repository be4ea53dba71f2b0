// The picked source's settings: name, style, accent and online covers.
'use strict';
(function () {
  const { $, h, api, say, S } = KQ;
  const swatches = ['', '#ff3d7f', '#ff8a3d', '#ffd23d', '#4fd39a', '#3dc8ff', '#7c5cff', '#e0e0e0'];
  const colour = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i;
  let shownFor = null;
  const body = $('#set-body');

  const name = h('input', { required: true, maxlength: '80', autocomplete: 'off' });
  const styles = h('div', { class: 'radios', role: 'radiogroup', 'aria-label': 'Style' });
  const dots = h('div', { class: 'radios', role: 'radiogroup', 'aria-label': 'Accent' });
  const accent = h('input', { maxlength: '7', placeholder: '#rrggbb', autocomplete: 'off' });
  const online = h('input', { type: 'checkbox' });
  const save = h('button', { type: 'button', class: 'primary' }, 'Save settings');
  const note = h('span', { class: 'note' });
  const forWhom = h('p', {});
  let style = '';

  for (const c of swatches) {
    const dot = h('span', { class: 'dot', 'data-c': c || 'none' });
    if (c) dot.style.background = c;
    const b = h('button', { type: 'button', role: 'radio', class: 'swatch', 'data-accent': c, 'aria-checked': 'false' }, dot, c ? null : ' Default');
    b.addEventListener('click', () => { accent.value = c; judge(); });
    dots.append(b);
  }
  function judge() {
    const v = accent.value.trim();
    accent.classList.toggle('bad', !(v === '' || colour.test(v)));
    for (const b of dots.children) b.setAttribute('aria-checked', b.getAttribute('data-accent') === v.toLowerCase() ? 'true' : 'false');
  }
  accent.addEventListener('input', judge);
  function pickStyle(s) {
    style = s;
    for (const b of styles.children) b.setAttribute('aria-checked', b.getAttribute('data-style') === s ? 'true' : 'false');
  }
  function fill(d) {
    name.value = String(d.name ?? '');
    const list = Array.isArray(d.styles) ? d.styles.map(String) : [];
    styles.replaceChildren(...list.map(s => {
      const b = h('button', { type: 'button', role: 'radio', 'data-style': s }, s);
      b.addEventListener('click', () => pickStyle(s));
      return b;
    }));
    pickStyle(list.includes(d.style) ? d.style : list[0] || '');
    accent.value = typeof d.accent === 'string' ? d.accent : '';
    online.checked = d.enrichment === true;
    judge();
    shownFor = S.src;
  }

  body.append(forWhom, h('p', { class: 'dim' }, 'Only these four lines change; comments, other keys and the label stay.'),
    h('div', { class: 'form' },
      h('label', {}, 'Name', name), h('div', { class: 'field' }, h('span', {}, 'Style'), styles),
      h('div', { class: 'field' }, h('span', {}, 'Accent'), dots, accent),
      h('label', { class: 'switch' }, online, 'Online covers'),
      h('small', { class: 'dim' }, 'Off: the stick never goes online. On: covers may be fetched from free sources once allowed there.'),
      h('div', { class: 'row' }, save, note)));

  async function load() {
    if (!$('#set').open || !S.src || shownFor === S.src) return;
    try {
      fill(await api('GET', '/api/settings?source=' + encodeURIComponent(S.src)));
    } catch (e) {
      KQ.failed(e);
    }
  }
  KQ.busy(save, async () => {
    const v = accent.value.trim();
    if (!(v === '' || colour.test(v))) {
      say('Accent: #rgb or #rrggbb, or pick Default.');
      return;
    }
    try {
      fill(await api('POST', '/api/settings', [['source', S.src], ['name', name.value], ['style', style], ['accent', v],
        ['enrichment', online.checked ? 'true' : 'false']]));
      say('Saved. Pack again so the stick\'s page shows it.', true);
      note.textContent = 'saved';
    } catch (e) {
      KQ.failed(e);
    }
  });
  $('#set').addEventListener('toggle', load);

  const before = KQ.onGate;
  KQ.onGate = function gate() {
    if (before) before();
    $('#set').hidden = !S.src;
    forWhom.textContent = 'For ' + S.src + '.';
    if (shownFor !== S.src) {
      shownFor = null;
      note.textContent = '';
      load();
    }
  };
})();
