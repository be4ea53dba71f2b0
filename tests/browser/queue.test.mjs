// The queue from a stick's own files: play next and Up next editing, repeat, the sleep timer,
// the resume offer, long items' spots with the Continue row, recently played and stored volume.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './helpers.mjs';

const FAST = 'window.KQ_SPLASH_MIN = 0; window.KQ_LOAD_MS = 40;';
let ctx;
before(async () => { ctx = await h.browser(); });
after(async () => { await ctx.close(); });

const rel = (a, k) => `media/music/${a}/${k}.wav`;
// Artist "Band" with one album of six short tracks, "Talk" with one long item, and ten
// one-track artists for the recently played list.
const LIB = h.library([
  { name: 'Band', albums: [h.album('Songs', Array.from({ length: 6 }, (_, k) => h.track('T' + (k + 1), rel('Band', k + 1), { n: k + 1, secs: 1 })))] },
  { name: 'Talk', albums: [h.album('Lectures', [h.track('Long talk', rel('Talk', 1), { n: 1, secs: 601, ch: [{ t: 200, n: 'End' }, { t: 0, n: 'Intro' }, { t: 100 }, { t: -1, n: 'bad' }] })])] },
  ...Array.from({ length: 10 }, (_, i) => ({ name: 'Solo ' + i, albums: [h.album('One ' + i, [h.track('S' + i, rel('Solo', i), { secs: 1 })])] })),
  // Two long parts, the first with twelve chapters.
  { name: 'Book', albums: [h.album('Parts', [1, 2].map(k => h.track('Part ' + k, rel('Book', k), { n: k, secs: 601,
    ch: k === 1 ? Array.from({ length: 12 }, (_, c) => ({ t: c * 50, n: 'Ch ' + (c + 1) })) : undefined })))] },
]);
const FILES = {};
for (let k = 1; k <= 6; k++) FILES[rel('Band', k)] = h.wav(0.7, { freq: 200 + 50 * k });
for (let i = 0; i < 10; i++) FILES[rel('Solo', i)] = h.wav(0.3);
FILES[rel('Talk', 1)] = h.wav(601, { rate: 4000 });
FILES[rel('Book', 1)] = FILES[rel('Book', 2)] = FILES[rel('Talk', 1)];
const DIR = h.stick({ lib: LIB, files: FILES });

async function openPage(t, hash, store = {}) {
  const seed = Object.entries(store).map(([k, v]) => `localStorage.setItem(${JSON.stringify(k)}, ${JSON.stringify(typeof v === 'string' ? v : JSON.stringify(v))});`).join('');
  const init = FAST + `if (!sessionStorage.getItem('kq-seeded')) { localStorage.clear(); ${seed} sessionStorage.setItem('kq-seeded', '1'); }`;
  const page = await h.open(ctx, h.fileUrl(DIR) + hash, { init });
  t.after(() => page.close());
  await page.waitForFunction(() => loaded && byRel.size > 0);
  return page;
}
const titles = page => page.evaluate(() => order.map(k => queue[k].title));
const upnextTitles = page => page.locator('#upnext li.row .t').evaluateAll(rs => rs.map(r => r.firstChild.textContent.trim()));

test('picks made during a track play after it in the order picked, also across shuffle; Up next edits', async t => {
  const page = await openPage(t, '#/a/0');
  await page.click('section.album li.row >> nth=1');
  await page.evaluate(() => audio.pause());
  for (const k of [5, 3, 4]) await page.click(`section.album li.row >> nth=${k} >> button.pn`);
  assert.deepEqual(await titles(page), ['T1', 'T2', 'T6', 'T4', 'T5', 'T3', 'T4', 'T5', 'T6']);
  assert.equal(await page.evaluate(() => artistList(0).length), 6, "the album's own list is unchanged");
  await page.click('#shuf');
  const shuffled = await titles(page);
  assert.deepEqual(shuffled.slice(0, 4), ['T2', 'T6', 'T4', 'T5'], 'current track and picks first: ' + shuffled);
  assert.deepEqual([...shuffled].sort(), ['T1', 'T2', 'T3', 'T4', 'T4', 'T5', 'T5', 'T6', 'T6']);
  await page.click('#shuf');
  assert.deepEqual(await titles(page), ['T1', 'T2', 'T6', 'T4', 'T5', 'T3', 'T4', 'T5', 'T6']);
  // Up next: the picks marked, one removed with Delete, one moved with Alt+Down.
  await page.click('#upn');
  assert.deepEqual(await upnextTitles(page), ['⤵ T6', '⤵ T4', '⤵ T5', 'T3', 'T4', 'T5', 'T6']);
  await page.focus('#upnext li.row >> nth=0');
  await page.keyboard.press('Delete');
  assert.deepEqual(await upnextTitles(page), ['⤵ T4', '⤵ T5', 'T3', 'T4', 'T5', 'T6']);
  assert.equal(await page.evaluate(() => document.activeElement.closest('li').dataset.rel), rel('Band', 4));
  await page.keyboard.press('Alt+ArrowDown');
  assert.deepEqual(await upnextTitles(page), ['⤵ T5', '⤵ T4', 'T3', 'T4', 'T5', 'T6']);
  assert.equal(await page.evaluate(() => document.activeElement.closest('li').dataset.rel), rel('Band', 4));
  await page.keyboard.press('Alt+ArrowUp');
  await page.keyboard.press('Alt+ArrowUp');
  assert.deepEqual(await upnextTitles(page), ['⤵ T4', '⤵ T5', 'T3', 'T4', 'T5', 'T6'], 'never onto the current track');
  // With repeat all the tracks before the current one follow; removing one of them moves the
  // current index down and the current track plays on.
  await page.click('#rep');
  assert.equal(await page.getAttribute('#rep', 'title'), 'Repeat: all');
  assert.deepEqual((await upnextTitles(page)).slice(-1), ['T1']);
  const before = await page.evaluate(() => at);
  await page.click('#upnext li.row:last-child button[data-un]');
  assert.equal(await page.evaluate(() => at), before - 1);
  assert.equal(await page.evaluate(() => queue[at].title), 'T2');
  assert.equal(await page.textContent('#np-title'), 'T2');
  assert.deepEqual(page.errors, []);
});

test('a double click on a play-next button picks once: the track, or the album\'s tracks, each once', async t => {
  const page = await openPage(t, '#/a/0');
  await page.click('section.album li.row >> nth=0');
  await page.evaluate(() => audio.pause());
  await page.dblclick('section.album li.row >> nth=4 >> button.pn');
  assert.deepEqual(await titles(page), ['T1', 'T5', 'T2', 'T3', 'T4', 'T5', 'T6']);
  await page.dblclick('section.album button.pn-all');
  assert.deepEqual(await titles(page), ['T1', 'T5', 'T1', 'T2', 'T3', 'T4', 'T5', 'T6', 'T2', 'T3', 'T4', 'T5', 'T6']);
  assert.equal(await page.textContent('#np-title'), 'T1', 'the second click reached no row');
  assert.deepEqual(page.errors, []);
});

test('repeat all starts over after the last track; repeat one plays the track again', async t => {
  const page = await openPage(t, '#/a/0', { 'kq-mode': { shuffle: false, repeat: 'all' } });
  assert.equal(await page.getAttribute('#rep', 'aria-pressed'), 'true');
  await page.click('section.album li.row >> nth=5');
  await page.waitForFunction(() => queue[at].title === 'T1' && document.getElementById('audio').currentTime > 0.1, null, { timeout: 10000 });
  await page.click('#rep');
  assert.equal(await page.textContent('#rep'), '🔂');
  const plays = await page.evaluate(() => new Promise(res => {
    let n = 0;
    const a = document.getElementById('audio');
    a.addEventListener('seeked', () => { if (++n === 2) res(queue[at].title); });
  }));
  assert.equal(plays, 'T1');
});

test('the sleep timer steps through its settings; at the end of a track the next waits paused', async t => {
  const page = await openPage(t, '#/a/0');
  const seen = [];
  for (let k = 0; k < 5; k++) { await page.click('#zz'); seen.push([await page.textContent('#zz'), await page.getAttribute('#zz', 'title')]); }
  assert.deepEqual(seen, [['💤15', 'Sleep timer (z): 15 min'], ['💤30', 'Sleep timer (z): 30 min'], ['💤60', 'Sleep timer (z): 60 min'],
    ['⏹', 'Sleep timer (z): end of track'], ['💤', 'Sleep timer (z): off']], 'end of chapter is skipped without chapters');
  for (let k = 0; k < 4; k++) await page.click('#zz');
  await page.click('section.album li.row >> nth=0');
  await page.waitForFunction(() => queue[at].title === 'T2', null, { timeout: 10000 });
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => document.getElementById('audio').paused), true);
  assert.equal(await page.getAttribute('#zz', 'aria-pressed'), 'false');
});

test('the resume offer plays the stored queue from its spot; a stale or malformed one is dropped', async t => {
  const rels = [rel('Band', 1), rel('Band', 2), 'media/music/gone.wav'];
  const page = await openPage(t, '#/', { 'kq-resume': { rels, at: rel('Band', 2), t: 0 } });
  assert.equal(await page.textContent('#resume'), 'Resume T2 at 0:00');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'resume');
  assert.equal(await page.evaluate(() => document.getElementById('audio').paused), true, 'never starts by itself');
  await page.click('#resume');
  await page.waitForFunction(() => queue[at].title === 'T2' && queue.length === 2);
  assert.equal(await page.isHidden('#resume'), true);
  for (const bad of [{ rels: ['media/music/gone.wav'], at: 'media/music/gone.wav', t: 3 }, { rels: 'x', at: 1 }, '{not json']) {
    const p = await openPage(t, '#/', { 'kq-resume': bad });
    assert.equal(await p.isHidden('#resume'), true, JSON.stringify(bad));
    await p.close();
  }
});

test('a long item reopens at its spot, an explicit Resume wins over it, and home lists it under Continue', async t => {
  const talk = rel('Talk', 1);
  const page = await openPage(t, '#/a/1');
  await page.click('section.album li.row');
  await page.waitForFunction(() => document.getElementById('audio').duration > 600);
  await page.evaluate(() => seekTo(450));
  await page.waitForFunction(() => document.getElementById('audio').currentTime >= 450);
  await page.click('#play');
  assert.equal(await page.evaluate(r => JSON.parse(localStorage.getItem('kq-spots'))[r], talk), 450);
  const resume = await page.evaluate(() => localStorage.getItem('kq-resume'));
  await page.close();

  const again = await openPage(t, '#/a/1', { 'kq-spots': { [talk]: 300 } });
  await again.click('section.album li.row');
  await again.waitForFunction(() => document.getElementById('audio').currentTime >= 300);
  assert.equal(await again.textContent('#vol'), 'Resumed at 5:00');
  await again.click('#play');
  await again.evaluate(() => { location.hash = '#/'; });
  await again.waitForSelector('#view ol.cont li.row');
  assert.match(await again.textContent('#view ol.cont li.row'), /^Long talkEnd · 5:0\d left/);
  assert.equal(await again.textContent('#view h2'), 'Continue');
  await again.focus('#view ol.cont li.row');
  await again.keyboard.press('Delete');
  assert.equal(await again.locator('#view ol.cont').count(), 0);
  await again.close();

  // The stored resume point (at 450 s) wins over a spot stored at 300 s.
  const third = await openPage(t, '#/', { 'kq-resume': resume, 'kq-spots': { [talk]: 300 } });
  assert.equal(await third.textContent('#resume'), 'Resume Long talk at 7:30');
  await third.click('#resume');
  await third.waitForFunction(() => document.getElementById('audio').currentTime >= 450);
  assert.ok(await third.evaluate(() => document.getElementById('audio').currentTime) < 460);
});

test('a long item keeps its spot when another track starts, by next or by a row click', async t => {
  const page = await openPage(t, '#/a/12');
  const spots = () => page.evaluate(() => JSON.parse(localStorage.getItem('kq-spots') || '{}'));
  const seekTo = async s => {
    await page.waitForFunction(() => document.getElementById('audio').duration > 600);
    await page.evaluate(x => seekTo(x), s);
    await page.waitForFunction(x => document.getElementById('audio').currentTime >= x, s);
  };
  await page.click('section.album li.row >> nth=0');
  await seekTo(200);
  await page.keyboard.press('n');
  await page.waitForFunction(() => queue[at].title === 'Part 2');
  assert.deepEqual(await spots(), { [rel('Book', 1)]: 200 });
  await seekTo(260);
  await page.click('section.album li.row >> nth=0');
  await page.waitForFunction(() => document.getElementById('audio').currentTime >= 200);
  assert.deepEqual(await spots(), { [rel('Book', 1)]: 200, [rel('Book', 2)]: 260 });
  assert.equal(await page.textContent('#vol'), 'Resumed at 3:20');
  assert.deepEqual(page.errors, []);
});

test('every Shuffle press, and Play all with shuffle on, is a new pass over every track from its start', async t => {
  // A seeded random source, so that the starts are the same on every run.
  const page = await openPage(t, '#/a/0');
  await page.evaluate(() => { let s = 7; Math.random = () => (s = (s * 16807) % 2147483647) / 2147483647; });
  const pass = sel => page.evaluate(s => {
    document.querySelector(s).click();
    audio.pause();
    const seen = [queue[at].title];
    // The steps an ended track takes, until the queue is done.
    for (let k = 0; k < 20; k++) {
      const was = at;
      step(1, true, { paused: true });
      if (at === was) break;
      seen.push(queue[at].title);
    }
    return seen;
  }, sel);
  const all = ['T1', 'T2', 'T3', 'T4', 'T5', 'T6'];
  const starts = new Set();
  for (const sel of ['.hero button[data-shuffle]', '.hero button[data-shuffle]', '.hero button[data-shuffle]', '.hero button[data-play="all"]']) {
    const seen = await pass(sel);
    assert.deepEqual([...seen].sort(), all, sel + ': ' + seen);
    starts.add(seen[0]);
  }
  assert.ok(starts.size > 1, 'the starts are random');
  assert.deepEqual(page.errors, []);
});

test('the chapter list in Now Playing shows at least five rows on a phone', async t => {
  const page = await openPage(t, '#/a/12');
  await page.setViewportSize({ width: 360, height: 640 });
  await page.click('section.album li.row >> nth=0 >> .t');
  await page.waitForFunction(() => document.getElementById('audio').duration > 600);
  await page.evaluate(() => audio.pause());
  await page.click('#now');
  await page.click('#nowp-ch .ch-name');
  const got = await page.evaluate(() => {
    const l = document.getElementById('nowp-chl'), r = l.getBoundingClientRect();
    return { h: r.height, row: l.querySelector('button').getBoundingClientRect().height, top: r.top, bottom: r.bottom };
  });
  assert.ok(got.h >= 5 * got.row, 'the list is ' + got.h + ' px high, a row ' + got.row);
  assert.ok(got.top >= 0 && got.bottom <= 640.5, 'the list is on screen: ' + got.top + '..' + got.bottom);
  await h.shot(page, 'phone-np-chapters');
});

test('with Up next open beside the view, a row\'s play-next button is still the one clicked', async t => {
  const page = await openPage(t, '#/a/0');
  await page.click('section.album li.row >> nth=0');
  await page.evaluate(() => audio.pause());
  await page.click('#upn');
  const row = page.locator('section.album li.row >> nth=3');
  await row.hover();
  const box = await row.locator('button.pn').boundingBox();
  const x = box.x + box.width / 2, y = box.y + box.height / 2;
  assert.equal(await page.evaluate(([x, y]) => document.elementFromPoint(x, y).className, [x, y]), 'rb pn');
  await page.mouse.click(x, y);
  assert.deepEqual((await upnextTitles(page)).slice(0, 2), ['⤵ T4', 'T2']);
  assert.equal(await page.evaluate(() => queue[at].title), 'T1');
  await h.shot(page, 'upnext-beside-view');
});

test('recently played keeps eight albums, newest first, each once; volume is kept', async t => {
  const page = await openPage(t, '#/', { 'kq-vol': { v: 0.4, m: false } });
  assert.equal(await page.evaluate(() => document.getElementById('audio').volume), 0.4);
  for (let i = 0; i < 10; i++) await page.evaluate(k => play(artistList(2 + k), 0), i);
  await page.evaluate(() => play(artistList(4), 0));
  const recent = await page.evaluate(() => JSON.parse(localStorage.getItem('kq-recent')).map(x => x.b));
  assert.deepEqual(recent, ['One 2', 'One 9', 'One 8', 'One 7', 'One 6', 'One 5', 'One 4', 'One 3']);
  await page.evaluate(() => { location.hash = '#/a/0'; });
  await page.evaluate(() => { location.hash = '#/'; });
  await page.waitForSelector('#view .recent .tile');
  assert.equal(await page.locator('#view .recent .tile').count(), 8);
  await page.keyboard.press('-');
  assert.equal(await page.textContent('#vol'), 'Volume 30%');
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('kq-vol'))), { v: 0.3, m: false });
  const bad = await openPage(t, '#/', { 'kq-vol': { v: 3 } });
  assert.equal(await bad.evaluate(() => document.getElementById('audio').volume), 1);
});

test('chapters from library.js: the row in Now Playing, ticks, steps, the list, and sleep at a chapter end', async t => {
  const page = await openPage(t, '#/a/1');
  await page.click('section.album li.row');
  await page.waitForFunction(() => document.getElementById('audio').duration > 600);
  await page.click('#now');
  await page.waitForSelector('#nowp #nowp-ch:not([hidden])');
  assert.equal(await page.textContent('#nowp-ch .ch-name'), 'Chapter 1 of 3 · Intro');
  assert.deepEqual(await page.locator('#nowp-seek .tick').evaluateAll(x => x.map(e => e.style.left)), ['16.64%', '33.28%']);
  await page.keyboard.press(']');
  await page.waitForFunction(() => document.querySelector('#nowp-ch .ch-name').textContent === 'Chapter 2 of 3 · Chapter 2');
  assert.equal(await page.textContent('#np-sub'), 'Talk — Lectures · Chapter 2');
  await page.keyboard.press('c');
  assert.deepEqual(await page.locator('#nowp-chl button small').allTextContents(), ['0:00', '1:40', '3:20']);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.k), '1');
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#nowp-chl'), true);
  assert.equal(await page.isVisible('#nowp'), true, 'Escape closed only the list');
  await page.keyboard.press('Escape');
  for (let k = 0; k < 5; k++) await page.click('#zz');
  assert.equal(await page.textContent('#zz'), '📖');
  await page.evaluate(() => seekTo(198.5));
  await page.waitForFunction(() => document.getElementById('audio').paused && document.getElementById('audio').currentTime === 200, null, { timeout: 10000 });
  assert.equal(await page.getAttribute('#zz', 'aria-pressed'), 'false');
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('kq-spotch')))[rel('Talk', 1)], 'End');
});

test('Now Playing swipes: 80 px left in 300 ms plays the next track, a diagonal does nothing; seek bar keys', async t => {
  const page = await openPage(t, '#/a/0');
  await page.click('section.album li.row >> nth=2');
  await page.evaluate(() => audio.pause());
  await page.click('#now');
  const swipe = (dx, dy) => page.evaluate(([x, y]) => {
    const np = document.getElementById('nowp');
    const ev = (type, cx, cy) => np.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerType: 'touch', clientX: cx, clientY: cy }));
    ev('pointerdown', 200, 300);
    ev('pointerup', 200 + x, 300 + y);
    return queue[at].title;
  }, [dx, dy]);
  assert.equal(await swipe(80, 50), 'T3', 'a diagonal swipe does nothing');
  assert.equal(await swipe(-80, 10), 'T4');
  assert.equal(await swipe(70, -20), 'T3');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.getElementById('audio').duration > 0);
  await page.evaluate(() => audio.pause());
  await page.focus('#d-seek');
  await page.keyboard.press('End');
  assert.equal(await page.evaluate(() => Math.round(audio.currentTime * 10) / 10), 0.7);
  await page.keyboard.press('Home');
  assert.equal(await page.evaluate(() => audio.currentTime), 0);
  assert.equal(await page.getAttribute('#d-seek', 'aria-valuetext'), '0:00 of 0:00');
});

test('from the stick\'s files a video takes its captions from library.js and gets no chapter request', async t => {
  const lib = h.library([{ name: 'Films', albums: [h.album('Clips', [h.track('Clip', 'media/video/clip.webm', {
    secs: 301, video: true, subs: [{ lang: 'fr', rel: 'media/video/clip.fr.vtt', vtt: 'WEBVTT\n\n00:00.000 --> 05:00.000\nBonjour\n' }] })])] }]);
  const dir = h.stick({ lib, files: { 'media/video/clip.webm': fs.readFileSync(path.join(h.FIXTURES, 'clip.webm')) } });
  const page = await h.open(ctx, h.fileUrl(dir) + '#/a/0', { init: FAST });
  t.after(() => page.close());
  await page.waitForFunction(() => loaded);
  await page.click('section.album li.row');
  await page.waitForFunction(() => { const tr = document.getElementById('video').textTracks[0]; return tr && tr.mode === 'showing' && tr.activeCues && tr.activeCues.length; });
  assert.equal(await page.evaluate(() => document.getElementById('video').textTracks[0].activeCues[0].text), 'Bonjour');
  assert.match(await page.evaluate(() => document.querySelector('#video track').src), /^blob:/);
  assert.equal(await page.isHidden('#nowp-ch'), true);
  assert.ok(!page.requests.some(u => u.includes('chapters/')));
});
