'use strict';
// The docs view, and the reader of text and Markdown documents with its small safe renderer.

const DOC_DIR = 'media/docs/';
const DOC_MAX = 1 << 20;

const docExt = rel => (/\.([^./]*)$/.exec(rel) || ['', ''])[1].toLowerCase();
const docKey = rel => encodeURIComponent(String(rel).slice(DOC_DIR.length));
const docFolder = rel => String(rel).slice(DOC_DIR.length).split('/').slice(0, -1).join(' / ');

// Books need the launcher (a file: page cannot fetch) and a browser that inflates raw deflate.
const booksOk = (() => {
  if (location.protocol === 'file:' || typeof DecompressionStream !== 'function') return false;
  try { new DecompressionStream('deflate-raw'); return true; } catch { return false; }
})();

// A file: page cannot fetch the stick's files, so there every document opens as a file.
function readable(rel) {
  if (location.protocol === 'file:') return false;
  const ext = docExt(rel);
  if (ext === 'epub') return booksOk;
  return String(rel).startsWith(DOC_DIR) && (ext === 'txt' || ext === 'md');
}

// "Newest last, at most max": the entry moves to the end, the oldest beyond max go.
function keepNewest(key, name, value, max) {
  const o = stored(key, isObj) || {};
  delete o[name];
  if (value !== undefined) o[name] = value;
  const names = Object.keys(o);
  for (let k = 0; k < names.length - max; k++) delete o[names[k]];
  store(key, o);
}
const docSpots = () => stored('kq-docspots', isObj) || {};

function docRow(x, spots) {
  const ext = docExt(x.rel).toUpperCase(), ok = readable(x.rel);
  const f = spots[x.rel];
  const spot = typeof f === 'number' && f >= 0.02 && f <= 1
    ? ' class="spot" style="--spot:' + f + '" title="Read ' + Math.round(f * 100) + ' %"' : '';
  const href = ok ? '#/d/' + docKey(x.rel) : url(x.rel);
  return '<li' + spot + '><a href="' + esc(href) + '"' + (ok ? '' : ' target="_blank" rel="noopener"') + '>' + esc(x.title) +
    ' <small class="tag">' + esc(ext) + (ok ? '' : ' ↗') + '</small></a></li>';
}

function docList(list, level) {
  const spots = docSpots();
  return (level ? '<h' + level + '>Docs</h' + level + '>' : '') + '<ul class="docs">' + list.map(x => docRow(x, spots)).join('') + '</ul>';
}

function docsView() {
  const v = $('#view');
  if (!lib.docs.length) { v.innerHTML = '<p class="empty">No docs on this stick.</p>'; return; }
  const groups = new Map();
  for (const x of lib.docs) {
    const f = docFolder(x.rel);
    if (!groups.has(f)) groups.set(f, []);
    groups.get(f).push(x);
  }
  if (groups.size < 2) { v.innerHTML = docList(lib.docs, 1); return; }
  let html = '<h1>Docs</h1>';
  for (const [f, list] of groups) html += '<h2>' + esc(f || 'Other docs') + '</h2>' + docList(list, 0);
  v.innerHTML = html;
}

// The readable documents of the same folder before and after this one.
function neighbours(d) {
  const f = docFolder(d.rel);
  const same = lib.docs.filter(x => docFolder(x.rel) === f && readable(x.rel));
  const k = same.indexOf(d);
  const prev = k > 0 ? same[k - 1] : null, next = k >= 0 && k + 1 < same.length ? same[k + 1] : null;
  if (!prev && !next) return '';
  return '<nav class="nbs" aria-label="Neighbouring docs">' +
    (prev ? '<a class="nb prev" href="#/d/' + esc(docKey(prev.rel)) + '">← ' + esc(prev.title) + '</a>' : '<span></span>') +
    (next ? '<a class="nb next" href="#/d/' + esc(docKey(next.rel)) + '">' + esc(next.title) + ' →</a>' : '<span></span>') + '</nav>';
}

let docShown = null; // path of the text document in the view, once ready

function doc(key) {
  docShown = null;
  const [k, c] = key.split('?c=');
  let rel = null;
  try { rel = DOC_DIR + decodeURIComponent(k); } catch { /* undecodable: found nothing */ }
  const d = rel !== null ? lib.docs.find(x => x.rel === rel) : undefined;
  const v = $('#view');
  if (!d) { v.innerHTML = '<p class="empty">That doc is not on this stick. <a href="#/docs">All docs</a></p>'; return; }
  if (docExt(d.rel) === 'epub') {
    if (readable(d.rel)) { bookView(d, d.rel, c); return; }
    v.innerHTML = '<p class="empty">This book opens as a file here. <a href="' + esc(url(d.rel)) + '" target="_blank" rel="noopener">Open file</a></p>';
    return;
  }
  v.innerHTML = '<p class="doc-top"><a href="#/docs">← Docs</a> <a href="' + esc(url(d.rel)) + '" target="_blank" rel="noopener">Open file</a></p>' +
    '<h1>' + esc(d.title) + '</h1><article id="doc" class="doc">Loading…</article>' + neighbours(d);
  if (!readable(d.rel)) { $('#doc').textContent = 'This doc opens as a file here.'; return; }
  const here = location.hash;
  readText(url(d.rel), DOC_MAX).then(({ text, cut }) => {
    if (location.hash !== here) return;
    const a = $('#doc');
    a.innerHTML = (docExt(d.rel) === 'md' ? md(text, d.rel) : '<pre>' + esc(text) + '</pre>') +
      (cut ? '<p class="cut">Cut at 1 MB. Open the file for the rest.</p>' : '');
    a.classList.add('ready');
    docShown = d.rel;
    const f = docSpots()[d.rel];
    const room = document.documentElement.scrollHeight - window.innerHeight;
    if (typeof f === 'number' && room > 0) window.scrollTo(0, f * room);
  }, () => {
    if (location.hash === here) $('#doc').textContent = 'Could not read this doc.';
  });
}

// The first max characters of a text file, read from a stream that is dropped as soon as
// they are there, so a huge file is never downloaded whole.
async function readText(u, max) {
  const r = await fetch(u);
  if (!r.ok || !r.body) throw new Error('not ok');
  const reader = r.body.getReader(), dec = new TextDecoder();
  let text = '';
  for (;;) {
    const { done, value } = await reader.read();
    text += dec.decode(value, { stream: !done });
    if (done) break;
    if (text.length > max) { reader.cancel().catch(() => {}); break; }
  }
  if (text.length <= max) return { text, cut: false };
  // Never split a surrogate pair at the cut.
  const end = /[\ud800-\udbff]/.test(text[max - 1]) ? max - 1 : max;
  return { text: text.slice(0, end), cut: true };
}

// The read fraction of a ready text document, kept 300 ms after scrolling stops. A document
// that fits the window has no fraction.
let docScrollTimer = 0;
window.addEventListener('scroll', () => {
  if (!docShown) return;
  clearTimeout(docScrollTimer);
  const rel = docShown;
  docScrollTimer = setTimeout(() => {
    if (docShown !== rel) return;
    const room = document.documentElement.scrollHeight - window.innerHeight;
    if (room <= 0) return;
    const f = Math.min(1, Math.round((window.scrollY / room) * 10000) / 10000);
    keepNewest('kq-docspots', rel, f >= 0.02 ? f : undefined, 50);
  }, 300);
}, { passive: true });
window.addEventListener('hashchange', () => { docShown = null; clearTimeout(docScrollTimer); });

// Link and picture targets: http, https and mailto as parsed URLs; local ones against the
// document's own URL; anything else is no target at all.
const SCHEME = /^[a-z][a-z0-9+.-]*:/i;
function webTarget(t) {
  let u;
  try { u = new URL(t); } catch { return null; }
  return u.protocol === 'http:' || u.protocol === 'https:' || u.protocol === 'mailto:' ? u.href : null;
}
function localTarget(t, base) {
  if (!t || SCHEME.test(t) || t.startsWith('#') || t.startsWith('//') || t.startsWith('\\')) return null;
  let u;
  try { u = new URL(t, new URL(url(base), location.href)); } catch { return null; }
  if (u.origin !== location.origin) return null;
  u.search = '';
  u.hash = '';
  return u.href;
}

const isWordChar = c => !!c && /[\p{L}\p{N}]/u.test(c);
const LINK_MAX = 2048;

// The target of "(target)" at i: no spaces, one level of parentheses; [end, target] or null.
function linkTarget(s, i) {
  if (s[i] !== '(') return null;
  let depth = 0;
  for (let k = i + 1; k < s.length && k - i <= LINK_MAX; k++) {
    const c = s[k];
    if (c === ' ' || c === '\t') return null;
    if (c === '(') { if (++depth > 1) return null; } else if (c === ')') {
      if (depth === 0) return k > i + 1 ? [k + 1, s.slice(i + 1, k)] : null;
      depth--;
    }
  }
  return null;
}

// Inline Markdown over raw text: every piece of text is escaped as it is written out. Each
// kind of closer that is missing once is not searched for again, so a line costs linear time.
function inline(s, base, depth = 0) {
  if (depth > 3) return esc(s);
  let out = '', i = 0, plain = 0;
  const none = {};
  let closeBracket = -1;
  const flush = k => { out += esc(s.slice(plain, k)); };
  while (i < s.length) {
    const c = s[i];
    if (c === '`' && !none['`']) {
      const j = s.indexOf('`', i + 1);
      if (j < 0) { none['`'] = 1; i++; continue; }
      flush(i);
      out += '<code>' + esc(s.slice(i + 1, j)) + '</code>';
      i = plain = j + 1;
      continue;
    }
    if ((c === '[' || (c === '!' && s[i + 1] === '[')) && !none[']']) {
      const open = c === '!' ? i + 1 : i;
      if (closeBracket <= open) closeBracket = s.indexOf(']', open + 1);
      if (closeBracket < 0) { none[']'] = 1; i++; continue; }
      const t = linkTarget(s, closeBracket + 1);
      if (!t) { i++; continue; }
      flush(i);
      const label = s.slice(open + 1, closeBracket), target = t[1];
      out += c === '!' ? mdImage(label, target, base) : mdLink(label, target, base, depth);
      i = plain = t[0];
      closeBracket = -1;
      continue;
    }
    if (c === '*' && s[i + 1] === '*' && !none['**']) {
      const j = s.indexOf('**', i + 2);
      if (j < 0) { none['**'] = 1; i += 2; continue; }
      if (j === i + 2) { i += 4; continue; }
      flush(i);
      out += '<strong>' + inline(s.slice(i + 2, j), base, depth + 1) + '</strong>';
      i = plain = j + 2;
      continue;
    }
    if ((c === '*' || c === '_') && !none[c] && !isWordChar(s[i - 1]) && s[i + 1] && s[i + 1] !== ' ' && s[i + 1] !== c) {
      const j = s.indexOf(c, i + 1);
      if (j < 0) { none[c] = 1; i++; continue; }
      if (s[j - 1] === ' ' || isWordChar(s[j + 1]) || s[j + 1] === c) { i++; continue; }
      flush(i);
      out += '<em>' + inline(s.slice(i + 1, j), base, depth + 1) + '</em>';
      i = plain = j + 1;
      continue;
    }
    i++;
  }
  flush(s.length);
  return out;
}

function mdLink(label, target, base, depth) {
  const text = inline(label, base, depth + 1);
  const web = webTarget(target);
  const local = web ? null : localTarget(target, base);
  const href = web || local;
  return href ? '<a href="' + esc(href) + '" target="_blank" rel="noopener noreferrer">' + text + '</a>' : text;
}

// Remote pictures show their alt text only: the reader never fetches from the network.
function mdImage(alt, target, base) {
  const local = localTarget(target, base);
  return local ? '<img loading="lazy" src="' + esc(local) + '" alt="' + esc(alt) + '">' : esc(alt);
}

// Table cells: split at "|" not after a backslash, outer pipes removed, "\|" shown as "|".
function cells(line) {
  let s = line.trim();
  if (s.startsWith('|')) s = s.slice(1);
  if (s.endsWith('|') && !s.endsWith('\\|')) s = s.slice(0, -1);
  return s.split(/(?<!\\)\|/).map(c => c.trim().replace(/\\\|/g, '|'));
}
const DELIM = /^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$/;

function md(text, base) {
  const lines = String(text).split(/\r\n|\r|\n/);
  let out = '', para = [], list = null, quote = [];
  const endPara = () => { if (para.length) out += '<p>' + inline(para.join(' '), base) + '</p>'; para = []; };
  const endList = () => { if (list) out += '</' + list + '>'; list = null; };
  const endQuote = () => { if (quote.length) out += '<blockquote>' + inline(quote.join(' '), base) + '</blockquote>'; quote = []; };
  const endAll = () => { endPara(); endList(); endQuote(); };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (/^\s*```/.test(line)) {
      endAll();
      const code = [];
      let j = i + 1;
      while (j < lines.length && !/^\s*```/.test(lines[j])) code.push(lines[j++]);
      out += '<pre><code>' + esc(code.join('\n')) + '</code></pre>';
      i = j;
      continue;
    }
    if (line.includes('|') && i + 1 < lines.length && DELIM.test(lines[i + 1]) && lines[i + 1].includes('-')) {
      const head = cells(line), delim = cells(lines[i + 1]);
      if (delim.length === head.length) {
        endAll();
        const align = delim.map(d => (d.startsWith(':') && d.endsWith(':') ? 'center' : d.endsWith(':') ? 'right' : 'left'));
        const row = (cs, tag) => '<tr>' + head.map((_, k) => '<' + tag + ' style="text-align:' + align[k] + '">' +
          inline(cs[k] ?? '', base) + '</' + tag + '>').join('') + '</tr>';
        out += '<table><thead>' + row(head, 'th') + '</thead><tbody>';
        let j = i + 2;
        while (j < lines.length && lines[j].trim() && lines[j].includes('|')) out += row(cells(lines[j++]), 'td');
        out += '</tbody></table>';
        i = j - 1;
        continue;
      }
    }
    if (!line.trim()) { endAll(); continue; }
    let m;
    if ((m = /^\s*(#{1,6})\s+(.*?)\s*#*\s*$/.exec(line))) {
      endAll();
      const n = Math.min(6, m[1].length + 1);
      out += '<h' + n + '>' + inline(m[2], base) + '</h' + n + '>';
    } else if (/^\s*([-*_])(\s*\1){2,}\s*$/.test(line)) {
      endAll();
      out += '<hr>';
    } else if ((m = /^\s*(?:([-*+])|(\d+)[.)])\s+(.*)$/.exec(line))) {
      endPara(); endQuote();
      const kind = m[1] ? 'ul' : 'ol';
      if (list !== kind) { endList(); out += '<' + kind + '>'; list = kind; }
      out += '<li>' + inline(m[3], base) + '</li>';
    } else if ((m = /^\s*> ?(.*)$/.exec(line))) {
      endPara(); endList();
      quote.push(m[1]);
    } else {
      endList(); endQuote();
      para.push(line.trim());
    }
  }
  endAll();
  return out;
}

// Arrow keys on a document, before the page's other handlers: left and right between the
// neighbour links, up and down scroll the document and then reach its neighbour links.
window.addEventListener('keydown', e => {
  const el = document.activeElement;
  if (e.altKey || e.ctrlKey || e.metaKey || inField(el) || !$('#lb').hidden || !$('#screen').hidden) return;
  if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && el && el.matches && el.matches('a.nb')) {
    const other = $('#view').querySelector(e.key === 'ArrowLeft' ? 'a.nb.prev' : 'a.nb.next');
    e.preventDefault();
    e.stopImmediatePropagation();
    if (other) other.focus();
    return;
  }
  if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
  if (!$('#view').querySelector('#doc.ready, #book.ready')) return;
  if (document.querySelector('[role="dialog"]:not([hidden]), #nowp:not([hidden])')) return;
  const room = document.documentElement.scrollHeight - window.innerHeight;
  const down = e.key === 'ArrowDown';
  const atEnd = down ? window.scrollY >= room - 1 : window.scrollY <= 0;
  if (!atEnd) {
    e.preventDefault();
    e.stopImmediatePropagation();
    window.scrollBy(0, (down ? 1 : -1) * window.innerHeight * 0.4);
    return;
  }
  if (!down) return;
  const link = $('#view').querySelector('a.nb.next') || $('#view').querySelector('a.nb.prev');
  if (link && !(el && el.matches && el.matches('a.nb'))) {
    e.preventDefault();
    e.stopImmediatePropagation();
    link.focus();
  }
}, true);
