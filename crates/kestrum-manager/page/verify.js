// Step 5: after a clean write and a replug, a deep plan reads every file back from each stick.
'use strict';
(function () {
  const { $, h, api, say } = KQ;
  let sticks = [];
  let source = '';  // the finished job's own source, whatever is picked since
  const arr = v => (Array.isArray(v) ? v : []);

  KQ.verifyOffer = function verifyOffer(paths, clean, from) {
    sticks = paths.slice();
    source = from;
    $('#verify').replaceChildren();
    $('#verify-go').textContent = 'Verify';
    $('#s-verify').removeAttribute('data-state');
    $('#s-verify').hidden = !clean;
  };

  function card(s) {
    const bad = [...arr(s.replace).map(x => [x.rel, 'differs']), ...arr(s.add).map(x => [x.rel, 'missing'])];
    const partial = arr(s.partial);
    const more = bad.length > 500 ? h('li', { class: 'dim' }, '…and ' + (bad.length - 500) + ' more') : null;
    return h('div', { class: 'card', 'data-verify': s.path },
      KQ.stickHead(s.path, typeof s.label === 'string' ? s.label : null),
      bad.length
        ? [h('p', { class: 'bad' }, '✗ ' + bad.length + ' file(s) do not match the source:'),
          h('ul', { 'data-mismatch': '' }, bad.slice(0, 500).map(([rel, why]) => h('li', {}, rel + ' · ' + why)), more)]
        : h('p', { class: 'good', 'data-verified': '' }, '✓ all ' + s.same + ' files match'),
      partial.length ? h('p', { class: 'warn' }, partial.length + ' unfinished copy(ies) (.kqpart) left on the stick.') : null);
  }

  KQ.busy($('#verify-go'), async () => {
    say('');
    const sec = $('#s-verify');
    sec.removeAttribute('data-state');
    $('#verify').replaceChildren();
    let p;
    try {
      p = await api('POST', '/api/plan', [['source', source], ['deep', '1'], ...sticks.map(s => ['stick', s])]);
    } catch (e) {
      say((e && e.message ? e.message : String(e)) + '. Is every stick plugged in?');
      return;
    }
    const rows = arr(p.sticks);
    $('#verify').replaceChildren(...rows.map(card));
    const off = rows.filter(s => arr(s.add).length + arr(s.replace).length > 0).length;
    $('#verify-go').textContent = off ? 'Check again' : 'Verify again';
    sec.setAttribute('data-state', off ? 'mismatch' : 'ok');
    if (off) say(off + ' stick(s) do not match; Check again after replugging, or Check + Write to fix.');
    else say('Verified: every file on every stick matches the source.', true);
  });
})();
