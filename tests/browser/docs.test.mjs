// Text, Markdown and EPUB documents in the page, against the real launcher: books made here
// (a hostile one, broken ones), a huge text, Markdown edge cases, and read places kept.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import * as h from './helpers.mjs';

const FAST = 'window.KQ_SPLASH_MIN = 0; window.KQ_LOAD_MS = 40;';

// A ZIP of the given entries; `size` overrides the size the directory declares, and `packed`
// data is already raw deflate.
function zip(entries) {
  const locals = [], dirs = [];
  let off = 0;
  for (const e of entries) {
    const name = Buffer.from(e.name);
    const raw = Buffer.from(e.data);
    const data = e.stored || e.packed ? raw : zlib.deflateRawSync(raw);
    const size = e.size ?? raw.length;
    const lh = Buffer.alloc(30);
    lh.writeUInt32LE(0x04034b50, 0); lh.writeUInt16LE(20, 4); lh.writeUInt16LE(e.stored ? 0 : 8, 8);
    lh.writeUInt32LE(data.length, 18); lh.writeUInt32LE(size, 22); lh.writeUInt16LE(name.length, 26);
    const cd = Buffer.alloc(46);
    cd.writeUInt32LE(0x02014b50, 0); cd.writeUInt16LE(20, 4); cd.writeUInt16LE(20, 6); cd.writeUInt16LE(e.stored ? 0 : 8, 10);
    cd.writeUInt32LE(data.length, 20); cd.writeUInt32LE(size, 24); cd.writeUInt16LE(name.length, 28); cd.writeUInt32LE(off, 42);
    locals.push(lh, name, data);
    dirs.push(cd, name);
    off += 30 + name.length + data.length;
  }
  const dir = Buffer.concat(dirs);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0); end.writeUInt16LE(entries.length, 8); end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(dir.length, 12); end.writeUInt32LE(off, 16);
  return Buffer.concat([...locals, dir, end]);
}

const CONTAINER = '<?xml version="1.0"?><container xmlns="urn:oasis:names:tc:opendocument:xmlns:container" version="1.0">' +
  '<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>';
const xhtml = body => '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">' +
  '<head><title>t</title><script>window.RAN = 1</script></head><body>' + body + '</body></html>';
const OPF = '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">' +
  '<dc:title>Hostile Book</dc:title></metadata><manifest>' +
  '<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>' +
  '<item id="c1" href="text/one.xhtml" media-type="application/xhtml+xml"/>' +
  '<item id="gone" href="text/gone.xhtml" media-type="application/xhtml+xml"/>' +
  '<item id="c2" href="text/big.xhtml" media-type="application/xhtml+xml"/>' +
  '<item id="c3" href="text/three%20a.xhtml" media-type="application/xhtml+xml"/>' +
  '<item id="pic" href="img/dot.png" media-type="image/png"/>' +
  '</manifest><spine><itemref idref="c1"/><itemref idref="gone"/><itemref idref="c2"/><itemref idref="c3"/></spine></package>';
const NAV = xhtml('<nav epub:type="toc"><ol><li><a href="text/one.xhtml#top">Opening</a></li><li><a href="text/big.xhtml">Huge</a></li>' +
  '<li><a href="text/three%20a.xhtml">Third part</a></li></ol></nav>');
const ONE = xhtml('<section><h1 id="top" onclick="window.RAN=2">One</h1>' +
  '<p style="color:red" onmouseover="window.RAN=3">Go <a href="javascript:window.RAN=4">evil</a>, ' +
  '<a href=" JavaScript:window.RAN=5">evil2</a>, <a href="https://example.org/x">web</a>, <a href="three%20a.xhtml#p">next part</a>, ' +
  '<a href="../../outside.xhtml">out</a>.</p>' +
  '<img src="https://example.org/remote.png" alt="remote alt"/><img src="../img/dot.png" alt="dot"/><img src="../img/none.png" alt="missing pic"/>' +
  '<iframe src="https://example.org/"></iframe><form><input value="x"/></form>' +
  '<table><tr><td colspan="3" onclick="x">wide</td><td rowspan="100">tall</td></tr></table>' +
  '<custom-el><b>kept text</b></custom-el>' + '<div>'.repeat(80) + 'deep' + '</div>'.repeat(80) + '</section>');
const THREE = xhtml('<p>The third part.</p>');

const BOOKS = {
  'media/docs/Books/Hostile.epub': zip([
    { name: 'mimetype', data: 'application/epub+zip', stored: true },
    { name: 'META-INF/container.xml', data: CONTAINER },
    { name: 'OEBPS/content.opf', data: OPF },
    { name: 'OEBPS/nav.xhtml', data: NAV },
    { name: 'OEBPS/text/one.xhtml', data: ONE },
    // Declares 1 KiB and inflates to 2 MiB: an oversized chapter.
    { name: 'OEBPS/text/big.xhtml', data: xhtml('<p>' + 'x'.repeat(2 << 20) + '</p>'), size: 1024 },
    { name: 'OEBPS/text/three a.xhtml', data: THREE, stored: true },
    { name: 'OEBPS/img/dot.png', data: h.png([250, 200, 0], 8), stored: true },
  ]),
  'media/docs/Books/Not a zip.epub': Buffer.from('PK but not really a zip file at all, just text of some length....'),
  'media/docs/Books/Many.epub': zip(Array.from({ length: 2001 }, (_, i) => ({ name: 'f' + i, data: '', stored: true }))),
  'media/docs/Books/Empty zip.epub': zip([{ name: 'mimetype', data: 'application/epub+zip', stored: true }]),
  'media/docs/Books/Giant entry.epub': zip([{ name: 'META-INF/container.xml', data: CONTAINER, size: 17 << 20 }]),
  // About 250 KiB that say 1 KiB and inflate to 256 MiB.
  'media/docs/Books/Lying.epub': zip([{ name: 'META-INF/container.xml', data: zlib.deflateRawSync(Buffer.alloc(256 << 20), { level: 9 }), packed: true, size: 1024 }]),
};
const REASONS = [['Not a zip', 'not a zip'], ['Many', 'too many files'], ['Empty zip', 'no book inside'], ['Giant entry', 'book too big']];

const MD = [
  '# Title', '', 'Some *italic*, **bold** and `code <b>` with snake_case_words kept.', '',
  '| a | b | c |', '|---|:-:|', '', '| L | C | R |', '|:--|:-:|--:|', '| 1 | 2 \\| two | 3 |', '| only |', '',
  '[script](javascript:alert(1)) [data](data:text/html,hi) [anchor](#x) [web](https://example.org/a_(b)) [mail](mailto:me@example.org) [local](notes.txt?x#y)',
  '', '![local pic](pic.png) ![remote pic](https://example.org/r.png)', '', '- one', '- two', '', '1. first', '2) second', '', '> quoted',
  '', '---', '', '```', '<script>window.RAN = 9</script>', '```',
].join('\n');

let root, run, ctx;
before(async () => {
  root = h.tmpdir('kq-docs-stick-');
  const put = (rel, bytes) => { fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true }); fs.writeFileSync(path.join(root, rel), bytes); };
  for (const [rel, bytes] of Object.entries(BOOKS)) put(rel, bytes);
  put('media/docs/Notes/Guide.md', MD);
  put('media/docs/Notes/pic.png', h.png([0, 180, 90], 8));
  // 3 MiB of text, each line numbered: the reader keeps the first 1 MiB of characters.
  const line = n => String(n).padStart(7, '0') + ' ' + 'é'.repeat(56) + '\n';
  put('media/docs/Notes/Huge.txt', Array.from({ length: 49152 }, (_, n) => line(n)).join(''));
  put('media/docs/Notes/Short.txt', 'short text');
  put('media/docs/Manual.pdf', Buffer.from('%PDF-1.4\n'));
  put('media/music/A/B/1.mp3', Buffer.alloc(64));
  if (h.launcherPath()) run = await h.launcher(root);
  ctx = await h.browser();
});
after(async () => { if (run) await run.stop(); await ctx.close(); });

const ready = t => h.ready(t, run);
async function openAt(hash) {
  const page = await h.open(ctx, run.url + hash, { init: FAST });
  await page.waitForFunction(() => typeof loaded !== 'undefined' && loaded);
  return page;
}
const go = (page, hash) => page.evaluate(x => new Promise(res => {
  window.addEventListener('hashchange', () => setTimeout(res, 0), { once: true });
  location.hash = x;
}), hash);
const key = name => '#/d/' + encodeURIComponent(name);

test('a hostile book shows only safe markup, its contents and chapters, and failing chapters say why', async t => {
  if (!ready(t)) return;
  const page = await openAt(key('Books/Hostile.epub'));
  await page.waitForSelector('#book.ready');
  assert.equal(await page.textContent('#view .ch-of'), 'Chapter 1 of 3', 'the missing file is no chapter');
  const got = await page.evaluate(() => {
    const b = document.querySelector('#book');
    return {
      attrs: [...b.querySelectorAll('*')].flatMap(e => [...e.attributes].map(a => e.tagName + '@' + a.name + '=' + a.value)),
      tags: [...new Set([...b.querySelectorAll('*')].map(e => e.tagName.toLowerCase()))].sort(),
      text: b.textContent,
      links: [...b.querySelectorAll('a')].map(a => [a.textContent, a.getAttribute('href')]),
      ran: window.RAN,
      depth: (() => { let d = 0, e = b.querySelector('div'); while (e) { d++; e = e.querySelector(':scope > div'); } return d; })(),
    };
  });
  assert.equal(got.ran, undefined);
  assert.deepEqual(got.tags, ['a', 'b', 'div', 'h1', 'img', 'p', 'table', 'td', 'tr']);
  assert.deepEqual(got.links, [['web', 'https://example.org/x'], ['next part', key('Books/Hostile.epub') + '?c=2']]);
  assert.ok(got.depth === 64, 'deep nesting is cut: ' + got.depth);
  for (const s of ['evil', 'evil2', 'out', 'remote alt', 'missing pic', 'kept text', 'deep', 'wide']) assert.ok(got.text.includes(s), s);
  assert.deepEqual(got.attrs.filter(a => !a.startsWith('A@') && !a.startsWith('IMG@')), ['TD@colspan=3']);
  assert.deepEqual(got.attrs.filter(a => a.startsWith('A@')).map(a => a.split('=')[0]).sort(), ['A@href', 'A@href', 'A@rel', 'A@target']);
  await page.waitForFunction(() => { const i = document.querySelector('#book img'); return i && i.complete && i.naturalWidth === 8; });
  assert.match(await page.getAttribute('#book img', 'src'), /^blob:/);
  assert.deepEqual(await page.locator('#view .toc a').allTextContents(), ['Opening', 'Huge', 'Third part']);
  assert.equal(await page.getAttribute('#view .toc a >> nth=0', 'aria-current'), 'page');
  assert.equal(await page.locator('#view nav.ch a').allTextContents().then(x => x.join('|')), 'Next →');
  await h.shot(page, 'book');

  // The oversized chapter fails alone; the next one reads, and its place is kept.
  await page.click('#view nav.ch a.next');
  await page.waitForFunction(() => /Could not open this book \(book too big\)\./.test(document.querySelector('#book').textContent));
  await go(page, key('Books/Hostile.epub') + '?c=2');
  await page.waitForFunction(() => document.querySelector('#book.ready') && /third part/.test(document.querySelector('#book').textContent));
  assert.equal(await page.textContent('#view .ch-of'), 'Chapter 3 of 3');
  assert.equal(await page.locator('#view nav.ch a').allTextContents().then(x => x.join('|')), '← Previous');
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('kq-bookspots'))), { 'media/docs/Books/Hostile.epub': 2 });
  await go(page, '#/docs');
  await go(page, key('Books/Hostile.epub'));
  await page.waitForFunction(() => document.querySelector('#book.ready'));
  assert.equal(await page.textContent('#view .ch-of'), 'Chapter 3 of 3', 'reopens at the kept chapter');
  for (const [c, want] of [['-1', 1], ['x', 1], ['99', 3]]) {
    await go(page, key('Books/Hostile.epub') + '?c=' + c);
    await page.waitForFunction(() => document.querySelector('#book.ready'));
    assert.equal(await page.textContent('#view .ch-of'), 'Chapter ' + want + ' of 3', c);
  }
  for (const [name, reason] of REASONS) {
    await go(page, key('Books/' + name + '.epub'));
    await page.waitForFunction(() => /Could not open this book/.test(document.querySelector('#book').textContent));
    assert.equal(await page.textContent('#book'), 'Could not open this book (' + reason + '). Open file', name);
  }
  assert.deepEqual(page.errors, []);
});

test('a book whose sizes lie is refused before its output fills memory', async t => {
  if (!ready(t)) return;
  const page = await openAt('#/docs');
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  // Script heap and the bytes behind its arrays, garbage included: nothing is collected here.
  const heap = async () => { const u = await cdp.send('Runtime.getHeapUsage'); assert.equal(typeof u.backingStorageSize, 'number'); return u.usedSize + u.backingStorageSize; };
  const start = await heap();
  await go(page, key('Books/Lying.epub'));
  await page.waitForFunction(() => /Could not open this book/.test(document.querySelector('#book').textContent));
  assert.equal(await page.textContent('#book'), 'Could not open this book (book too big). Open file');
  const grew = (await heap()) - start;
  // The entry limit is 16 MiB; a few times that is the most any book may take.
  assert.ok(grew < 64 << 20, 'the heap grew by ' + Math.round(grew / 1048576) + ' MiB');
  assert.deepEqual(page.errors, []);
});

test('Markdown renders its subset safely and a huge text is cut at 1 MiB characters', async t => {
  if (!ready(t)) return;
  const page = await openAt(key('Notes/Guide.md'));
  await page.waitForSelector('#doc.ready');
  const got = await page.evaluate(() => {
    const d = document.querySelector('#doc');
    return {
      html: d.innerHTML,
      links: [...d.querySelectorAll('a')].map(a => [a.textContent, a.getAttribute('href'), a.target]),
      imgs: [...d.querySelectorAll('img')].map(i => i.getAttribute('src')),
      ths: [...d.querySelectorAll('th')].map(c => c.textContent + ':' + c.style.textAlign),
      tds: [...d.querySelectorAll('tbody tr')].map(r => [...r.cells].map(c => c.textContent)),
      ran: window.RAN,
    };
  });
  const base = run.url + 'media/docs/Notes/';
  assert.equal(got.ran, undefined);
  assert.deepEqual(got.links, [['web', 'https://example.org/a_(b)', '_blank'], ['mail', 'mailto:me@example.org', '_blank'], ['local', base + 'notes.txt', '_blank']]);
  assert.deepEqual(got.imgs, [base + 'pic.png']);
  assert.ok(got.html.includes('<h2>Title</h2>'));
  assert.ok(got.html.includes('<em>italic</em>') && got.html.includes('<strong>bold</strong>') && got.html.includes('<code>code &lt;b&gt;</code>'));
  assert.ok(got.html.includes('snake_case_words'), 'no italic inside words');
  assert.ok(got.html.includes('<p>| a | b | c | |---|:-:|</p>'), 'a short delimiter row is a paragraph');
  assert.deepEqual(got.ths, ['L:left', 'C:center', 'R:right']);
  assert.deepEqual(got.tds, [['1', '2 | two', '3'], ['only', '', '']]);
  assert.ok(got.html.includes('script data anchor'), 'other targets are text');
  assert.ok(got.html.includes('local pic remote pic') === false && got.html.includes('remote pic'));
  assert.ok(got.html.includes('<ul><li>one</li><li>two</li></ul><ol><li>first</li><li>second</li></ol><blockquote>quoted</blockquote><hr>'));
  assert.ok(got.html.includes('<pre><code>&lt;script&gt;window.RAN = 9&lt;/script&gt;</code></pre>'));
  await page.waitForFunction(() => document.querySelector('#doc img').naturalWidth === 8);

  await go(page, key('Notes/Huge.txt'));
  await page.waitForSelector('#doc.ready');
  const huge = await page.evaluate(() => ({ n: document.querySelector('#doc pre').textContent.length, cut: document.querySelector('#doc .cut')?.textContent }));
  assert.equal(huge.n, 1 << 20);
  assert.equal(huge.cut, 'Cut at 1 MB. Open the file for the rest.');
  assert.deepEqual(await page.locator('#view .nbs a').allTextContents(), ['← Guide', 'Short →']);
  // Reading half way keeps the place, shown on the docs list, and reopening returns to it.
  await page.evaluate(() => window.scrollTo(0, (document.documentElement.scrollHeight - innerHeight) / 2));
  await page.waitForFunction(() => localStorage.getItem('kq-docspots'));
  const f = JSON.parse(await page.evaluate(() => localStorage.getItem('kq-docspots')))['media/docs/Notes/Huge.txt'];
  assert.ok(Math.abs(f - 0.5) < 0.01, String(f));
  await go(page, '#/docs');
  assert.equal(await page.getAttribute('#view li.spot', 'title'), 'Read 50 %');
  assert.deepEqual(await page.locator('#view h2').allTextContents(), ['Books', 'Other docs', 'Notes']);
  assert.equal(await page.textContent('#view li:has-text("Manual") .tag'), 'PDF ↗');
  await go(page, key('Notes/Huge.txt'));
  await page.waitForSelector('#doc.ready');
  const y = await page.evaluate(() => window.scrollY / (document.documentElement.scrollHeight - innerHeight));
  assert.ok(Math.abs(y - f) < 0.01, String(y));
  // A doc that fits the window keeps no place.
  await go(page, key('Notes/Short.txt'));
  await page.waitForSelector('#doc.ready');
  await page.evaluate(() => window.dispatchEvent(new Event('scroll')));
  await page.waitForTimeout(400);
  assert.deepEqual(Object.keys(JSON.parse(await page.evaluate(() => localStorage.getItem('kq-docspots')))), ['media/docs/Notes/Huge.txt']);
  await go(page, '#/d/' + '%E0%A4%A');
  assert.match(await page.textContent('#view'), /That doc is not on this stick/);
  assert.deepEqual(page.errors, []);
});

test('damaged books fail only with their reasons, and crafted Markdown renders in one pass', async t => {
  if (!ready(t)) return;
  const page = await openAt('#/docs');
  const got = await page.evaluate(async () => {
    const good = new Uint8Array(await (await fetch('media/docs/Books/Hostile.epub')).arrayBuffer());
    const known = /^(not a zip|too many files|book too big|broken zip|unknown packing|missing .*)$/;
    let seed = 12345;
    const rnd = n => { seed = (seed * 1103515245 + 12345) >>> 0; return seed % n; };
    const odd = [];
    let opened = 0;
    for (let k = 0; k < 1500; k++) {
      const b = good.slice(0, k % 7 === 0 ? rnd(good.length) : good.length);
      // Half of the copies are damaged in their tail, where the directory and its end record lie.
      const from = k % 2 ? Math.max(0, b.length - 600) : 0;
      for (let m = 1 + rnd(8); m > 0 && b.length > from; m--) b[from + rnd(b.length - from)] = rnd(256);
      try {
        const z = epUnzip(b);
        for (const name of ['META-INF/container.xml', 'OEBPS/text/one.xhtml', 'OEBPS/img/dot.png']) {
          try { await z.get(name); opened++; } catch (e) { if (!(e instanceof BookError) || !known.test(e.message)) odd.push(String(e)); }
        }
      } catch (e) { if (!(e instanceof BookError) || !known.test(e.message)) odd.push(String(e)); }
    }
    // Openers without closers, nested brackets and long runs: each kind is searched for once.
    const lines = ['*'.repeat(200000), '**a'.repeat(70000), '['.repeat(100000) + ']', '[a](' + 'b'.repeat(200000),
      '`'.repeat(100001), '_x'.repeat(100000), '![a]('.repeat(40000), '| a '.repeat(50000) + '\n' + '|---'.repeat(50000)];
    const sizes = lines.map(l => md(l, 'media/docs/x.md').length);
    return { odd: odd.slice(0, 5), opened, sizes };
  });
  assert.deepEqual(got.odd, []);
  assert.ok(got.opened > 0, 'some damaged copies still read');
  assert.ok(got.sizes.every(n => n > 0));
  assert.deepEqual(page.errors, []);
});

test('from the stick\'s files every doc is a row that opens the file', async t => {
  if (!ready(t)) return;
  const lib = await (await fetch(run.url + 'api/library')).json();
  const page = await h.open(ctx, h.fileUrl(h.stick({ lib })) + '#/docs', { init: FAST });
  await page.waitForSelector('#view ul.docs');
  const rows = await page.locator('#view ul.docs a').evaluateAll(as => as.map(a => [a.getAttribute('href').startsWith('media/'), a.target, a.querySelector('.tag').textContent.endsWith('↗')]));
  assert.equal(rows.length, lib.docs.length);
  for (const r of rows) assert.deepEqual(r, [true, '_blank', true]);
  assert.deepEqual(page.errors, []);
});
