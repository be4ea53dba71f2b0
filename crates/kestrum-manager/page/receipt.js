// Receipts of finished writes: saving one for the last job, and the list of recent ones.
'use strict';
(function () {
  const { $, h, api, say } = KQ;
  const offer = KQ.verifyOffer;
  KQ.verifyOffer = function verifyOffer(paths, clean, source) {
    if (offer) offer(paths, clean, source);
    $('#receipt-go').hidden = false;
    $('#receipt-out').textContent = '';
  };

  async function load() {
    const box = $('#receipt-list');
    let d;
    try {
      d = await api('GET', '/api/receipts');
    } catch (e) {
      box.replaceChildren(h('p', { class: 'bad' }, e.message));
      return;
    }
    const list = Array.isArray(d.receipts) ? d.receipts : [];
    box.replaceChildren(...list.map(r => h('details', { 'data-receipt': String(r.name) },
      h('summary', {}, String(r.name)), h('pre', {}, String(r.text)))));
    if (!list.length) box.append(h('p', { class: 'dim' }, 'No receipts yet.'));
  }

  KQ.busy($('#receipt-go'), async () => {
    try {
      const r = await api('POST', '/api/receipt');
      $('#receipt-out').textContent = 'saved ' + String(r.wrote).split(/[\\/]/).pop();
      // Opening the panel loads the list; an open one is loaded again.
      if ($('#receipts').open) await load();
      else $('#receipts').open = true;
    } catch (e) {
      KQ.failed(e);
    }
  });
  $('#verify-go').addEventListener('click', () => {
    $('#receipt-out').textContent = 'after Verify, Save receipt again to record its result';
  });
  $('#receipts').addEventListener('toggle', () => { if ($('#receipts').open) load(); });
})();
