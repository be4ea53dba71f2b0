// Volumes without a kestrum.toml, and giving a removable one its label.
'use strict';
(function () {
  const { $, h, api, say, size } = KQ;
  const plain = /^[A-Za-z0-9_-]+$/;

  function card(b) {
    const head = h('div', { class: 'head' }, h('b', {}, '(no settings yet)'), h('small', {}, b.path));
    const nums = h('div', { class: 'nums' }, h('span', {}, 'size ', h('b', {}, size(b.size))),
      h('span', {}, 'free ', h('b', {}, size(b.free))), h('span', {}, 'fs ', h('b', {}, typeof b.fs === 'string' ? b.fs : '?')));
    if (!b.removable) {
      return h('div', { class: 'card', 'data-blank': b.path }, head, nums, h('p', { class: 'dim', 'data-manual': '' },
        'Not reported as removable, so the page will not name it. To use it anyway, copy a source\'s kestrum.toml to its root (README).'));
    }
    const path = h('input', { 'data-name-path': b.path, autocomplete: 'off', spellcheck: 'false' });
    const label = h('input', { 'data-name-label': b.path, maxlength: '32', autocomplete: 'off', spellcheck: 'false' });
    const go = h('button', { type: 'button', class: 'primary', 'data-name-go': b.path, disabled: true }, 'Name this stick');
    const judge = () => {
      path.classList.toggle('match', path.value === b.path);
      go.disabled = !(path.value === b.path && plain.test(label.value));
    };
    path.addEventListener('input', judge);
    label.addEventListener('input', judge);
    go.addEventListener('click', async () => {
      go.disabled = true;
      try {
        await api('POST', '/api/name', [['path', path.value], ['label', label.value], ['size', String(b.size)]]);
        say('Named ' + label.value + ': only kestrum.toml was written. Pick it above.', true);
        $('#rescan').click();
      } catch (e) {
        KQ.failed(e);
        judge();
      }
    });
    return h('div', { class: 'card', 'data-blank': b.path }, head, nums,
      h('label', {}, 'Type the path ' + b.path + ':', path), h('label', {}, 'New label:', label), go);
  }

  async function load() {
    let d;
    try {
      d = await api('GET', '/api/blanks');
    } catch (e) {
      KQ.failed(e);
      return;
    }
    const list = Array.isArray(d.blanks) ? d.blanks : [];
    const box = $('#blanks');
    box.replaceChildren();
    if (list.length) box.append(h('h3', {}, 'Sticks without settings'), ...list.map(card));
  }
  $('#rescan').addEventListener('click', load);
  document.addEventListener('DOMContentLoaded', () => { if (KQ.token) load(); });
})();
