// The shared script: the access token, the API helper, the status line, byte counts, the
// picks kept per tab, the folder browser and the stick list. Every text from the server is
// inserted as text, never as markup.
'use strict';
(function () {
  const KQ = (window.KQ = {});
  const $ = (KQ.$ = sel => document.querySelector(sel));

  // An element with attributes and children; "on…" attributes become listeners, children
  // that are not nodes become text.
  KQ.h = function h(tag, attrs, ...kids) {
    const el = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v === false || v === undefined || v === null) continue;
      if (k.startsWith('on') && typeof v === 'function') el.addEventListener(k.slice(2), v);
      else el.setAttribute(k, v === true ? '' : String(v));
    }
    const add = kid => {
      if (kid === undefined || kid === null || kid === false) return;
      if (Array.isArray(kid)) kid.forEach(add);
      else el.append(kid instanceof Node ? kid : document.createTextNode(String(kid)));
    };
    kids.forEach(add);
    return el;
  };
  const h = KQ.h;

  // The token: taken from "#t=…" once, then kept in this tab only.
  const fromHash = /(?:^#|&)t=([0-9a-f]+)/.exec(location.hash);
  try {
    if (fromHash) {
      sessionStorage.setItem('kq-token', fromHash[1]);
      history.replaceState(null, '', location.pathname);
    }
  } catch (e) { /* storage refused: the token lives only in this page */ }
  let token = fromHash ? fromHash[1] : '';
  try { token = sessionStorage.getItem('kq-token') || token; } catch (e) { /* as above */ }
  KQ.token = token;

  KQ.api = async function api(method, path, form) {
    const init = { method, headers: { 'X-Kq-Token': token } };
    if (form) {
      const body = new URLSearchParams();
      for (const [k, v] of form) body.append(k, v);
      init.body = body;
    }
    const res = await fetch(path, init);
    let answer = {};
    try {
      const text = await res.text();
      const parsed = text ? JSON.parse(text) : {};
      if (parsed && typeof parsed === 'object') answer = parsed;
    } catch (e) { answer = {}; }
    if (!res.ok) throw new Error(typeof answer.error === 'string' ? answer.error : res.status + ' ' + res.statusText);
    return answer;
  };

  KQ.say = function say(text, info) {
    const m = $('#msg');
    m.textContent = text || '';
    m.hidden = !text;
    m.classList.toggle('good', !!info);
  };
  const failed = e => KQ.say(e && e.message ? e.message : String(e));
  KQ.failed = failed;

  // Runs the work on each click with the button disabled until the work has ended, so a
  // second click while its call is out starts nothing; the picks' gate leaves a running
  // button disabled, and afterwards says again whether it may be used. The guarded run is
  // returned for callers other than the button.
  const running = new Set();
  KQ.busy = function busy(button, work) {
    const run = async () => {
      if (running.has(button)) return undefined;
      running.add(button);
      button.disabled = true;
      try {
        return await work();
      } finally {
        running.delete(button);
        button.disabled = false;
        KQ.gate();
      }
    };
    button.addEventListener('click', () => { if (!button.disabled) run(); });
    return run;
  };

  KQ.size = function size(n) {
    if (n === null || n === undefined || typeof n !== 'number') return 'unknown';
    if (n >= 1e9) return (n / 1e9).toFixed(1) + ' GB';
    if (n >= 1e6) return (n / 1e6).toFixed(1) + ' MB';
    return Math.ceil(n / 1000) + ' kB';
  };

  // The picks of this tab: source, open folder and sticks.
  const S = (KQ.S = { src: '', here: '', sticks: [] });
  try {
    const kept = JSON.parse(sessionStorage.getItem('kq-pick') || '{}') || {};
    if (typeof kept.src === 'string') S.src = kept.src;
    if (typeof kept.here === 'string') S.here = kept.here;
    if (Array.isArray(kept.sticks)) S.sticks = kept.sticks.filter(s => typeof s === 'string');
  } catch (e) { /* a damaged value is no value */ }
  KQ.keep = function keep() {
    try { sessionStorage.setItem('kq-pick', JSON.stringify(S)); } catch (e) { /* storage refused */ }
  };

  KQ.join = function join(dir, name) {
    const base = dir.replace(/[\\/]+$/, '');
    const sep = dir.includes('\\') && !dir.includes('/') ? '\\' : '/';
    return base + sep + name;
  };

  const labels = new Map();
  KQ.stickHead = function stickHead(path, label) {
    const l = label === undefined ? labels.get(path) : label;
    return h('div', { class: 'head' }, h('b', {}, l ? l : '(no label)'), h('small', {}, path));
  };

  const far = /^(ext[0-9]?|ext2\/ext3|btrfs|xfs|f2fs|zfs|jfs|reiserfs|hfs|hfsplus|apfs)$/i;
  KQ.reach = function reach(fs) {
    if (typeof fs !== 'string' || !far.test(fs)) return '';
    return fs + ': Windows, TVs and most phones cannot open this stick; exFAT (or FAT32) opens everywhere.';
  };

  function gate() {
    $('#check').disabled = !(S.src && S.sticks.length);
    if (KQ.onGate) KQ.onGate();
    for (const b of running) b.disabled = true;
  }
  KQ.gate = gate;

  KQ.pickSource = function pickSource(path) {
    S.src = path;
    KQ.keep();
    $('#src').textContent = path || 'none';
    gate();
  };

  KQ.openDir = async function openDir(path) {
    let d;
    try {
      d = await KQ.api('GET', path ? '/api/dirs?path=' + encodeURIComponent(path) : '/api/dirs');
    } catch (e) {
      failed(e);
      if (path) return openDir('');
      return;
    }
    S.here = typeof d.path === 'string' ? d.path : '';
    KQ.keep();
    $('#here').textContent = S.here;
    const up = $('#up');
    up.disabled = typeof d.parent !== 'string';
    up.onclick = () => KQ.openDir(d.parent);
    const list = $('#dirs');
    list.replaceChildren();
    const dirs = Array.isArray(d.dirs) ? d.dirs : [];
    for (const e of dirs) {
      const full = KQ.join(S.here, String(e.name));
      list.append(h('li', {},
        h('span', { 'aria-hidden': 'true' }, '📁'),
        h('span', { class: 'name' }, String(e.name)),
        e.source ? h('span', { class: 'tag' }, 'source') : null,
        e.source ? h('button', { type: 'button', 'data-pick': String(e.name), onclick: () => KQ.pickSource(full) }, 'Use') : null,
        h('button', { type: 'button', 'data-open': String(e.name), onclick: () => KQ.openDir(full) }, 'Open')));
    }
    if (!dirs.length) list.append(h('li', { class: 'dim' }, 'no folders here'));
    document.dispatchEvent(new Event('kq-dir'));
  };

  KQ.loadSticks = async function loadSticks() {
    let d;
    try {
      d = await KQ.api('GET', '/api/sticks');
    } catch (e) {
      failed(e);
      return;
    }
    const sticks = Array.isArray(d.sticks) ? d.sticks : [];
    labels.clear();
    for (const s of sticks) labels.set(s.path, typeof s.label === 'string' ? s.label : null);
    S.sticks = S.sticks.filter(p => labels.has(p));
    KQ.keep();
    const box = $('#sticks');
    box.replaceChildren();
    for (const s of sticks) {
      const warn = KQ.reach(s.fs);
      const fs = (typeof s.fs === 'string' ? s.fs : '?') + (warn ? ' (not for Windows/TV)' : '');
      const b = h('button', {
        type: 'button', class: 'stick', 'data-stick': s.path, 'data-reach': warn ? '' : false,
        'aria-pressed': S.sticks.includes(s.path) ? 'true' : 'false',
      },
      h('b', {}, typeof s.label === 'string' ? s.label : '(no label)'), h('span', {}, s.path),
      h('small', { title: warn || false }, fs + ' · ' + KQ.size(s.free) + ' free'));
      b.addEventListener('click', () => {
        const at = S.sticks.indexOf(s.path);
        if (at >= 0) S.sticks.splice(at, 1); else S.sticks.push(s.path);
        b.setAttribute('aria-pressed', at >= 0 ? 'false' : 'true');
        KQ.keep();
        gate();
      });
      box.append(b);
    }
    if (!sticks.length) box.append(h('p', { class: 'dim' }, 'No stick found. Plug one in (it needs a kestrum.toml), then Look again.'));
    // Cards drawn before the labels were known draw themselves again.
    document.dispatchEvent(new Event('kq-sticks'));
    gate();
  };

  document.addEventListener('DOMContentLoaded', () => {
    if (!token) {
      KQ.say('No token: open the address the manager printed (it ends in #t=…).');
      return;
    }
    $('#src').textContent = S.src || 'none';
    $('#rescan').addEventListener('click', () => KQ.loadSticks());
    KQ.openDir(S.here);
    KQ.loadSticks();
  });
})();
