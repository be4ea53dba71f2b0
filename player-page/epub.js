'use strict';
// The EPUB reader: its own ZIP reader over the book's bytes, one chapter at a time, each
// rebuilt from an allow-list of tags so that nothing in a book runs or loads from outside.

const EPUB_MAX = 64 << 20;
const EPUB_FILES = 2000;
const EPUB_ENTRY = 16 << 20;

class BookError extends Error {}
const fail = reason => { throw new BookError(reason); };

// Reads a stream to its end into one array; past max bytes it stops with "book too big".
async function readCapped(reader, max) {
  const parts = [];
  let n = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    n += value.length;
    if (n > max) { reader.cancel().catch(() => {}); fail('book too big'); }
    parts.push(value);
  }
  const out = new Uint8Array(n);
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
}

// The ZIP directory of a book. Sizes come from the central directory only, so a lying local
// header cannot widen a read; every offset is checked against the bytes before it is used.
function epUnzip(bytes) {
  const n = bytes.length, dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const u16 = p => dv.getUint16(p, true), u32 = p => dv.getUint32(p, true);
  let end = -1;
  if (n < 22) fail('not a zip');
  for (let p = n - 22, low = Math.max(0, n - 22 - 65535); p >= low; p--) {
    if (u32(p) === 0x06054b50) { end = p; break; }
  }
  if (end < 0) fail('not a zip');
  const count = u16(end + 10);
  if (count > EPUB_FILES) fail('too many files');
  const names = new Map(), dec = new TextDecoder();
  let pos = u32(end + 16), total = 0;
  for (let k = 0; k < count; k++) {
    if (pos > n || 46 > n - pos || u32(pos) !== 0x02014b50) fail('broken zip');
    const method = u16(pos + 10), csize = u32(pos + 20), size = u32(pos + 24);
    const nlen = u16(pos + 28), elen = u16(pos + 30), clen = u16(pos + 32), local = u32(pos + 42);
    if (nlen > n - pos - 46) fail('broken zip');
    if (size > EPUB_ENTRY) fail('book too big');
    total += size;
    if (total > EPUB_MAX) fail('book too big');
    names.set(dec.decode(bytes.subarray(pos + 46, pos + 46 + nlen)), { method, csize, size, local });
    pos += 46 + nlen + elen + clen;
  }
  async function get(name) {
    const e = names.get(name);
    if (!e) fail('missing ' + name);
    const p = e.local;
    if (p > n || 30 > n - p || u32(p) !== 0x04034b50) fail('broken zip');
    const skip = 30 + u16(p + 26) + u16(p + 28);
    if (skip > n - p || e.csize > n - p - skip) fail('broken zip');
    const data = bytes.subarray(p + skip, p + skip + e.csize);
    if (e.method === 0) {
      if (data.length > e.size) fail('book too big');
      return data;
    }
    if (e.method !== 8) fail('unknown packing');
    return inflate(data, e.size);
  }
  return {
    has: name => names.has(name),
    get,
    text: async name => new TextDecoder().decode(await get(name)),
  };
}

// Raw deflate through the browser, stopped as soon as more than the declared size comes out.
// The input goes in small pieces, each only after the output before it was read: the
// decompressor turns one piece into all its output at once, and deflate packs up to about
// a thousand times, so one big write of a lying entry could fill gigabytes before a check.
const INFLATE_PIECE = 8 << 10;
async function inflate(data, size) {
  const ds = new DecompressionStream('deflate-raw');
  const writer = ds.writable.getWriter();
  let stop = false;
  (async () => {
    for (let p = 0; p < data.length && !stop; p += INFLATE_PIECE) await writer.write(data.subarray(p, p + INFLATE_PIECE));
    if (!stop) await writer.close();
  })().catch(() => {}); // a broken stream rejects the reads too
  try {
    return await readCapped(ds.readable.getReader(), size);
  } catch (e) {
    stop = true;
    if (e instanceof BookError) throw e;
    fail('broken zip');
  }
}

// A reference inside the book, resolved against the referring file; null when it has a
// scheme, starts with "//", or climbs out of the book.
function bookPath(ref, from) {
  ref = String(ref ?? '').trim();
  if (SCHEME.test(ref) || ref.startsWith('//')) return null;
  ref = ref.split('#')[0].split('?')[0];
  const parts = ref.startsWith('/') ? [] : String(from).split('/').slice(0, -1);
  if (!ref) return from;
  for (const raw of ref.split('/')) {
    let seg;
    try { seg = decodeURIComponent(raw); } catch { return null; }
    if (seg === '' || seg === '.') continue;
    if (seg === '..') { if (!parts.length) return null; parts.pop(); } else parts.push(seg);
  }
  return parts.join('/');
}

function parseXml(text, type = 'application/xml') {
  const d = new DOMParser().parseFromString(text, type);
  return d.getElementsByTagName('parsererror').length ? null : d;
}
const byTag = (root, name) => [...root.getElementsByTagNameNS('*', name)];

async function openBook(rel) {
  const r = await fetch(url(rel)).catch(() => null);
  if (!r || !r.ok || !r.body) fail('could not read the file');
  const len = Number(r.headers.get('content-length'));
  if (len > EPUB_MAX) { r.body.cancel().catch(() => {}); fail('book too big'); }
  const zip = epUnzip(await readCapped(r.body.getReader(), EPUB_MAX));
  const container = zip.has('META-INF/container.xml') ? parseXml(await zip.text('META-INF/container.xml')) : null;
  const root = container && byTag(container, 'rootfile')[0];
  const opfPath = root && root.getAttribute('full-path');
  if (!opfPath || !zip.has(opfPath)) fail('no book inside');
  const opf = parseXml(await zip.text(opfPath));
  if (!opf) fail('no book inside');
  const items = new Map();
  for (const it of byTag(opf, 'item')) {
    const path = bookPath(it.getAttribute('href'), opfPath);
    if (path !== null) items.set(it.getAttribute('id'), { path, type: it.getAttribute('media-type') || '', props: (it.getAttribute('properties') || '').split(/\s+/) });
  }
  const spineEl = byTag(opf, 'spine')[0];
  const spine = (spineEl ? byTag(spineEl, 'itemref') : []).map(x => items.get(x.getAttribute('idref')))
    .filter(it => it && it.type.includes('html') && zip.has(it.path)).map(it => it.path);
  if (!spine.length) fail('no chapters inside');
  const titleEl = byTag(opf, 'title')[0];
  const book = { rel, zip, spine, title: titleEl ? titleEl.textContent.trim() : '', toc: [] };
  try {
    book.toc = await contents(book, [...items.values()], spineEl && items.get(spineEl.getAttribute('toc')));
  } catch { book.toc = []; }
  return book;
}

// The contents list: the navigation document's toc, else the NCX, as text and spine index.
async function contents(book, items, ncx) {
  const out = [];
  const add = (text, ref, from) => {
    const k = book.spine.indexOf(bookPath(ref, from));
    if (k >= 0 && text.trim()) out.push([text.trim().replace(/\s+/g, ' '), k]);
  };
  const nav = items.find(it => it.props.includes('nav') && book.zip.has(it.path));
  if (nav) {
    const d = parseXml(await book.zip.text(nav.path), 'application/xhtml+xml');
    if (d) {
      const navs = byTag(d, 'nav');
      const toc = navs.find(x => /(^|\s)toc(\s|$)/.test(x.getAttribute('epub:type') || x.getAttributeNS('http://www.idpf.org/2007/ops', 'type') || '')) || navs[0];
      if (toc) for (const a of byTag(toc, 'a')) add(a.textContent, a.getAttribute('href') || '', nav.path);
      return out;
    }
  }
  if (ncx && book.zip.has(ncx.path)) {
    const d = parseXml(await book.zip.text(ncx.path));
    if (d) for (const p of byTag(d, 'navPoint')) {
      const label = byTag(p, 'text')[0], src = byTag(p, 'content')[0];
      if (label && src) add(label.textContent, src.getAttribute('src') || '', ncx.path);
    }
  }
  return out;
}

const KEEP = new Set(['p', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'em', 'i', 'b', 'strong', 'u', 's', 'sub', 'sup', 'small',
  'blockquote', 'q', 'cite', 'ul', 'ol', 'li', 'dl', 'dt', 'dd', 'br', 'hr', 'pre', 'code', 'figure', 'figcaption', 'table',
  'thead', 'tbody', 'tfoot', 'tr', 'td', 'th', 'caption', 'span', 'div', 'abbr']);
const AS_DIV = new Set(['section', 'article', 'aside', 'header', 'footer', 'nav', 'main']);
const DROP = new Set(['head', 'script', 'style', 'link', 'meta', 'title', 'iframe', 'object', 'embed', 'noscript', 'template',
  'form', 'input', 'button', 'select', 'textarea', 'audio', 'video', 'source', 'canvas', 'math']);
const PICTURE = /\.(png|jpe?g|gif|webp|svg|avif)$/i;
const MAX_DEPTH = 64;

let bookUrls = [];
let bookPics = null;

// A chapter's body rebuilt into the page's own elements; nothing of the book's markup,
// attributes or scripts comes across.
function rebuild(book, path, src, into, depth = 0) {
  for (const node of src.childNodes) {
    if (node.nodeType === Node.TEXT_NODE || node.nodeType === Node.CDATA_SECTION_NODE) { into.append(node.data); continue; }
    if (node.nodeType !== Node.ELEMENT_NODE) continue;
    const name = node.localName.toLowerCase();
    if (DROP.has(name)) continue;
    if (depth >= MAX_DEPTH) { into.append(node.textContent); continue; }
    if (name === 'img' || name === 'image') { into.append(picture(book, path, node)); continue; }
    let el;
    if (name === 'a') el = bookLink(book, path, node.getAttribute('href'));
    else if (KEEP.has(name)) el = document.createElement(name);
    else if (AS_DIV.has(name)) el = document.createElement('div');
    if (el && (name === 'td' || name === 'th')) {
      for (const a of ['colspan', 'rowspan']) {
        const v = node.getAttribute(a);
        if (v && /^\d+$/.test(v) && +v >= 2 && +v <= 99) el.setAttribute(a, v);
      }
    }
    rebuild(book, path, node, el || into, depth + 1);
    if (el) into.append(el);
  }
}

function bookLink(book, path, href) {
  if (href == null) return null;
  const web = webTarget(href.trim());
  if (web) {
    const a = document.createElement('a');
    a.href = web;
    a.target = '_blank';
    a.rel = 'noopener noreferrer';
    return a;
  }
  const k = book.spine.indexOf(bookPath(href, path));
  if (k < 0) return null;
  const a = document.createElement('a');
  a.href = '#/d/' + docKey(book.rel) + '?c=' + k;
  return a;
}

// A picture of the book shows from the book's own bytes once it comes near the screen;
// any other picture leaves its alt text.
function picture(book, path, node) {
  const ref = node.getAttribute('src') ?? node.getAttribute('href') ?? node.getAttributeNS('http://www.w3.org/1999/xlink', 'href');
  const alt = node.getAttribute('alt') || '';
  const p = ref == null ? null : bookPath(ref, path);
  if (p === null || !PICTURE.test(p) || !book.zip.has(p)) return alt;
  const img = document.createElement('img');
  img.alt = alt;
  img.dataset.pic = p;
  return img;
}

function showPics(book, article) {
  if (bookPics) bookPics.disconnect();
  bookPics = new IntersectionObserver(seen => {
    for (const s of seen) {
      if (!s.isIntersecting) continue;
      const img = s.target;
      bookPics.unobserve(img);
      book.zip.get(img.dataset.pic).then(bytes => {
        if (!img.isConnected) return;
        const type = /\.svg$/i.test(img.dataset.pic) ? 'image/svg+xml' : '';
        const u = URL.createObjectURL(new Blob([bytes], type ? { type } : {}));
        bookUrls.push(u);
        img.src = u;
      }, () => img.replaceWith(img.alt));
    }
  }, { rootMargin: '600px' });
  for (const img of article.querySelectorAll('img[data-pic]')) bookPics.observe(img);
}

async function chapter(book, k) {
  const path = book.spine[k], text = await book.zip.text(path);
  let d = parseXml(text, 'application/xhtml+xml');
  if (!d) d = new DOMParser().parseFromString(text, 'text/html');
  const body = byTag(d, 'body')[0] || d.documentElement;
  const frag = document.createDocumentFragment();
  rebuild(book, path, body, frag);
  return frag;
}

let openedBook = null; // { rel, promise }

function bookView(d, rel, c) {
  const v = $('#view');
  let k;
  if (c !== undefined) k = /^\d+$/.test(c) ? +c : 0;
  else {
    const s = (stored('kq-bookspots', isObj) || {})[rel];
    k = Number.isInteger(s) && s > 0 ? s : 0;
  }
  v.innerHTML = '<p class="doc-top"><a href="#/docs">← Docs</a> <a href="' + esc(url(rel)) + '" target="_blank" rel="noopener">Open file</a></p>' +
    '<h1>' + esc(d.title) + '</h1><p class="ch-of"></p><div class="toc"></div><article id="book" class="doc">Loading…</article><nav class="nbs ch" aria-label="Chapters"></nav>';
  if (!openedBook || openedBook.rel !== rel) openedBook = { rel, promise: openBook(rel) };
  const here = location.hash, mine = openedBook;
  mine.promise.then(async book => {
    k = Math.max(0, Math.min(k, book.spine.length - 1));
    let frag;
    try { frag = await chapter(book, k); } catch (e) { if (location.hash === here) bookFailed(rel, e); return; }
    if (location.hash !== here) return;
    for (const u of bookUrls) URL.revokeObjectURL(u);
    bookUrls = [];
    const a = $('#book');
    a.textContent = '';
    a.append(frag);
    a.classList.add('ready');
    showPics(book, a);
    keepNewest('kq-bookspots', rel, k > 0 ? k : undefined, 50);
    const n = book.spine.length, to = j => '#/d/' + docKey(rel) + '?c=' + j;
    $('#view .ch-of').textContent = 'Chapter ' + (k + 1) + ' of ' + n;
    if (book.toc.length) {
      $('#view .toc').innerHTML = '<details><summary>Contents</summary><ol>' + book.toc.map(([t, j]) =>
        '<li><a href="' + esc(to(j)) + '"' + (j === k ? ' aria-current="page"' : '') + '>' + esc(t) + '</a></li>').join('') + '</ol></details>';
    }
    $('#view nav.ch').innerHTML = (k > 0 ? '<a class="nb prev" href="' + esc(to(k - 1)) + '">← Previous</a>' : '<span></span>') +
      (k + 1 < n ? '<a class="nb next" href="' + esc(to(k + 1)) + '">Next →</a>' : '<span></span>');
    window.scrollTo(0, 0);
  }, e => {
    if (openedBook === mine) openedBook = null; // a failed book is read again next time
    if (location.hash === here) bookFailed(rel, e);
  });
}

function bookFailed(rel, e) {
  const reason = e instanceof BookError ? e.message : 'broken zip';
  const a = $('#book');
  a.innerHTML = 'Could not open this book (' + esc(reason) + '). <a href="' + esc(url(rel)) + '" target="_blank" rel="noopener">Open file</a>';
}
