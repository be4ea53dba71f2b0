// Keyboard and remote use: with arrows, Enter, Escape and Backspace alone, through home, an
// artist, an album and back, and every kind of item on a real launcher's stick plays or opens.
// Also the grid moves, the slider rule, the shortcut list, and phone-width screenshots.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './helpers.mjs';

const FAST = 'window.KQ_SPLASH_MIN = 0; window.KQ_LOAD_MS = 40; window.KQ_ERR_SKIP_MS = 60000;';

// A short silent WAV that the browser really plays.
function wav(secs = 10) {
  const data = Buffer.alloc(8000 * 2 * secs);
  const head = Buffer.alloc(44);
  head.write('RIFF', 0); head.writeUInt32LE(36 + data.length, 4); head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16); head.writeUInt16LE(1, 20); head.writeUInt16LE(1, 22); head.writeUInt32LE(8000, 24);
  head.writeUInt32LE(16000, 28); head.writeUInt16LE(2, 32); head.writeUInt16LE(16, 34); head.write('data', 36); head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

let root, run, ctx;
before(async () => {
  root = h.tmpdir('kq-keys-stick-');
  const put = (rel, bytes) => { fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true }); fs.writeFileSync(path.join(root, rel), bytes); };
  put('media/music/Band/Album/01 One.wav', wav());
  put('media/music/Band/Album/02 Two.wav', wav());
  put('media/music/Mixes/Mix.m3u', '../Band/Album/02 Two.wav\n');
  put('media/video/Film/Clip.mp4', Buffer.alloc(64));
  put('media/images/Pic.png', h.png([220, 120, 30], 64));
  put('media/docs/Readme.md', '# Read me\n\nSome words.\n');
  if (h.launcherPath()) run = await h.launcher(root);
  ctx = await h.browser();
});
after(async () => { if (run) await run.stop(); await ctx.close(); });

const ready = t => h.ready(t, run);

// What has the focus: a link's target, a row's path, an id, or the tag.
const focused = page => page.evaluate(() => {
  const el = document.activeElement;
  return el.getAttribute('href') || el.dataset.rel || el.id || el.tagName;
});
// Presses key until the focus is on want (at most max presses).
async function reach(page, key, want, max = 8) {
  const seen = [];
  for (let k = 0; k < max; k++) {
    await page.keyboard.press(key);
    const f = await focused(page);
    seen.push(f);
    if (f === want) return;
  }
  assert.fail('did not reach ' + want + ' with ' + key + ': ' + seen.join(' → '));
}
const playing = page => page.evaluate(() => (at >= 0 && queue[at] ? queue[at].rel : null));
const hashIs = (page, hash) => page.waitForFunction(x => location.hash === x, hash);
// What the user waits for after opening a view: its address, and the view drawn with its first item.
const opened = (page, hash, first) => page.waitForFunction(([x, sel]) => location.hash === x && !!document.querySelector(sel), [hash, first]);

test('arrows, Enter, Escape and Backspace alone reach and play every kind of item on the stick', async t => {
  if (!ready(t)) return;
  const page = await h.open(ctx, run.url + '#/', { init: FAST });
  page.setDefaultTimeout(5000);
  await page.waitForSelector('#home .tile');
  const ONE = 'media/music/Band/Album/01 One.wav', TWO = 'media/music/Band/Album/02 Two.wav', CLIP = 'media/video/Film/Clip.mp4';

  // Home → the artist → its album's first track, which plays.
  await reach(page, 'ArrowDown', '#/a/0');
  await page.keyboard.press('Enter');
  await opened(page, '#/a/0', '#view section.album li.row[data-a="0"]');
  await reach(page, 'ArrowDown', ONE);
  await page.keyboard.press('Enter');
  assert.equal(await playing(page), ONE);
  await page.waitForFunction(() => document.querySelector('#audio').currentTime > 0.2);
  await reach(page, 'ArrowDown', TWO);
  // Back goes home, onto the tile the artist was opened from.
  await page.keyboard.press('Backspace');
  await hashIs(page, '#/');
  await page.waitForFunction(() => document.activeElement.getAttribute('href') === '#/a/0');
  // Space pauses and plays again; n and p step.
  await page.keyboard.press(' ');
  await page.waitForFunction(() => document.querySelector('#audio').paused);
  await page.keyboard.press('n');
  assert.equal(await playing(page), TWO);
  await page.keyboard.press('p');
  assert.equal(await playing(page), ONE);

  // The video of the other artist plays on its screen; Escape closes it.
  await reach(page, 'ArrowRight', '#/a/1');
  await page.keyboard.press('Enter');
  await opened(page, '#/a/1', '#view section.album li.row[data-a="1"]');
  await reach(page, 'ArrowDown', CLIP);
  await page.keyboard.press('Enter');
  assert.equal(await playing(page), CLIP);
  assert.equal(await page.isVisible('#screen'), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#screen'), true);
  await page.keyboard.press('Backspace');
  await hashIs(page, '#/');

  // The playlist from home's Playlists row.
  await page.waitForFunction(() => document.activeElement.getAttribute('href') === '#/a/1');
  await reach(page, 'ArrowLeft', '#/a/0');
  await reach(page, 'ArrowUp', '#/p/Mix');
  await page.keyboard.press('Enter');
  await opened(page, '#/p/Mix', '#view ol.tracks[data-pl] li.row');
  await reach(page, 'ArrowDown', TWO);
  await page.keyboard.press('Enter');
  assert.equal(await playing(page), TWO);
  assert.equal(await page.evaluate(() => queue.length), 1, 'the playlist is the queue');

  // The image, through the header's Images link, in the viewer.
  await reach(page, 'ArrowUp', '#/', 6);
  await reach(page, 'ArrowRight', '#/images');
  await page.keyboard.press('Enter');
  await opened(page, '#/images', '#view a.tile.img');
  await reach(page, 'ArrowDown', 'media/images/Pic.png');
  await page.keyboard.press('Enter');
  assert.equal(await page.isVisible('#lb'), true);
  assert.equal(await focused(page), 'lb-x');
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#lb'), true);
  assert.equal(await focused(page), 'media/images/Pic.png');

  // The document, through the header's Docs link.
  await reach(page, 'ArrowUp', '#/');
  await reach(page, 'ArrowRight', '#/docs');
  await page.keyboard.press('Enter');
  await opened(page, '#/docs', '#view ul.docs a');
  await reach(page, 'ArrowDown', '#/d/Readme.md');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#doc.ready');
  assert.equal(await page.textContent('#doc h2'), 'Read me');
  await page.keyboard.press('Backspace');
  await opened(page, '#/docs', '#view ul.docs a');

  // The shortcut list opens with "?", and Escape gives the focus back.
  await page.focus('#view ul.docs a');
  await page.keyboard.press('?');
  assert.equal(await page.isVisible('#keys'), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#keys'), true);
  assert.equal(await focused(page), '#/d/Readme.md');
  assert.equal(await page.textContent('#say'), 'Now playing: Two, Band — Album');
  assert.deepEqual(page.errors, []);
});

test('grid moves keep to rows and reach the dock only from the bottom; sliders keep left and right', async () => {
  const page = await h.open(ctx, h.fileUrl(h.stick({ lib: h.bigLibrary(30) })) + '#/', { init: FAST });
  await page.waitForSelector('#home .tile');
  const cols = await page.evaluate(() => getComputedStyle(document.querySelector('#home')).gridTemplateColumns.split(' ').length);
  const rows = Math.ceil(30 / cols);
  await page.focus('#home a[href="#/a/0"]');
  await page.keyboard.press('ArrowRight');
  assert.equal(await focused(page), '#/a/1');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(page), '#/a/' + (1 + cols));
  await page.keyboard.press('ArrowLeft');
  assert.equal(await focused(page), '#/a/' + cols);
  // In the last row nothing of the view lies below: the next move down is the dock's.
  const last = (rows - 1) * cols;
  await page.focus(`#home a[href="#/a/${last - cols}"]`);
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(page), '#/a/' + last);
  await page.keyboard.press('ArrowDown');
  assert.ok(await page.evaluate(() => !!document.activeElement.closest('#bar')), 'the dock after the last row, not ' + await focused(page));
  await page.focus('#d-vol');
  const before = await page.evaluate(() => document.querySelector('#audio').volume);
  await page.keyboard.press('ArrowLeft');
  assert.ok(await page.evaluate(() => document.querySelector('#audio').volume) < before, 'Left lowers the volume');
  assert.equal(await focused(page), 'd-vol');
  await page.keyboard.press('ArrowUp');
  assert.notEqual(await focused(page), 'd-vol');
  assert.deepEqual(page.errors, []);
});

test('a key pressed before a new view is drawn moves in the new view, not into the dock', async () => {
  const late = "window.kqLate = 0; addEventListener('hashchange', e => { if (e.isTrusted) kqLate++; }, true);";
  const page = await h.open(ctx, h.fileUrl(h.stick({ lib: h.bigLibrary(3) })) + '#/', { init: FAST + late });
  await page.waitForSelector('#home .tile');
  await page.focus('#home a[href="#/a/0"]');
  // A slow TV: the address has changed, its hashchange is still queued when the key comes.
  await page.evaluate(() => {
    location.hash = '#/a/0';
    document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true }));
  });
  // Once the browser's own event has come too, which must not draw the view again.
  await page.waitForFunction(() => kqLate === 1 && !!document.querySelector('#view .hero'));
  assert.ok(await page.evaluate(() => document.activeElement.matches('#view .hero button.play')), 'the new view\'s first button, not ' + await focused(page));
  await page.keyboard.press('Enter');
  assert.equal(await playing(page), 'media/music/Artist 0000/Album/0.mp3');
  // Away and back before the events come, with no key between: the view is drawn anew.
  await page.evaluate(() => {
    document.querySelector('#view .hero').dataset.old = '1';
    location.hash = '#/a/1';
    location.hash = '#/a/0';
  });
  await page.waitForFunction(() => kqLate === 3);
  assert.equal(await page.locator('#view .hero[data-old]').count(), 0);
  assert.deepEqual(page.errors, []);
});

test('letter shortcuts act alone and leave Ctrl, Meta and Alt to the browser', async () => {
  const page = await h.open(ctx, h.fileUrl(h.stick({ lib: h.bigLibrary(3) })) + '#/', { init: FAST });
  await page.waitForSelector('#home .tile');
  const repeat = () => page.evaluate(() => mode.repeat);
  const first = await repeat();
  // Dispatched by hand: a real Ctrl+R would reload the page, which is the point.
  const kept = await page.evaluate(() => ['ctrlKey', 'metaKey', 'altKey'].map(m => {
    const e = new KeyboardEvent('keydown', { key: 'r', [m]: true, bubbles: true, cancelable: true });
    document.body.dispatchEvent(e);
    return e.defaultPrevented;
  }));
  assert.deepEqual(kept, [false, false, false]);
  assert.equal(await repeat(), first);
  await page.keyboard.press('r');
  assert.notEqual(await repeat(), first);
  assert.deepEqual(page.errors, []);
});

test('phone-width screenshots of the new views', async t => {
  if (!ready(t)) return;
  const phone = await h.browser({ viewport: { width: 360, height: 640 } });
  try {
    const page = await h.open(phone, run.url + '#/p/Mix', { init: FAST });
    await page.waitForSelector('#view li.row');
    await h.shot(page, 'phone-playlist');
    await page.evaluate(() => { location.hash = '#/images'; });
    await page.click('#view a.tile.img');
    await h.shot(page, 'phone-viewer');
    await page.keyboard.press('Escape');
    await page.evaluate(() => { location.hash = '#/d/Readme.md'; });
    await page.waitForSelector('#doc.ready');
    await h.shot(page, 'phone-doc');
    await page.click('#phone');
    await h.shot(page, 'phone-share');
    await page.click('#qr-x');
    await page.click('#kb');
    await h.shot(page, 'phone-keys');
    assert.deepEqual(page.errors, []);
  } finally { await phone.close(); }
});

test('a double click on what opens a dialog leaves it open, and one click beside it still closes it', async () => {
  const media = h.tmpdir('kq-dbl-media-');
  const images = ['Sea', 'Sky'].map(n => ({ title: n, rel: 'media/images/' + n + '.png' }));
  for (const [k, x] of images.entries()) {
    fs.mkdirSync(path.join(media, 'media/images'), { recursive: true });
    fs.writeFileSync(path.join(media, x.rel), h.png([40 + k * 150, 90, 160], 64));
  }
  const lib = h.library([{ name: 'Band', albums: [h.album('Album', [h.track('One', 'media/music/Band/Album/1.wav')])] }], { images });
  const srv = await h.serve({ library: () => lib, state: () => h.idle, media });
  try {
    const page = await h.open(ctx, srv.url + '#/images', { init: FAST });
    await page.waitForSelector('#view a.tile.img');
    // The second click lands where the opener was, which is then the dialog's backdrop.
    for (const [opener, box] of [['#view a.tile.img', '#lb'], ['#view button.slide', '#lb'],
      ['#quit', '#qr'], ['#phone', '#qr'], ['#kb', '#keys']]) {
      await page.dblclick(opener);
      assert.equal(await page.isVisible(box), true, 'a double click on ' + opener + ' closed ' + box + ' again');
      await page.mouse.click(2, 400);
      assert.equal(await page.isHidden(box), true, 'a click beside ' + box + ' closes it');
    }
    assert.deepEqual(page.errors, []);
  } finally { await srv.close(); }
});
