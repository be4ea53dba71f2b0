// Video, captions, chapters, lyrics, Now Playing and the layers Escape closes, against the real
// launcher over a generated stick with a committed 301 s WebM clip.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './helpers.mjs';

const FAST = 'window.KQ_SPLASH_MIN = 0; window.KQ_LOAD_MS = 100; window.KQ_IDLE_MS = 400;' +
  "if (!sessionStorage.getItem('kq-test')) { localStorage.clear(); sessionStorage.setItem('kq-test', '1'); }";
const write = (root, rel, bytes) => {
  fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
  fs.writeFileSync(path.join(root, rel), bytes);
};
const LRC = '\uFEFF[ar:Singer]\n[ti:Sung]\n[offset:+500]\n[00:01.00]First\r\n[00:02.00]Second\n[00:03.00][00:04.20]Third\n[00:03.50]\n';

let root, run, lib, ctx;
before(async () => {
  root = h.tmpdir('kq-media-stick-');
  fs.writeFileSync(path.join(root, 'kestrum.toml'), 'name = "Media stick"\n');
  const V = 'media/video/Films/';
  fs.mkdirSync(path.join(root, V), { recursive: true });
  fs.copyFileSync(path.join(h.FIXTURES, 'clip.webm'), path.join(root, V, 'clip.webm'));
  write(root, V + 'clip.en.vtt', 'WEBVTT\n\n00:00.000 --> 05:00.000\nHello\n');
  write(root, V + 'clip.de.srt', '1\n00:00:00,000 --> 00:05:00,000\nHallo\n');
  const S = 'media/music/Singer/Songs/';
  write(root, S + '01 Sung.wav', h.wav(5));
  write(root, S + '01 Sung.lrc', LRC);
  write(root, S + '02 Other.wav', h.wav(2));
  write(root, S + '02 Other.lrc', '[ar:Singer]\n[ti:Other]\n');
  write(root, S + 'cover.png', h.png([250, 250, 250]));
  ({ run, lib } = await h.served(root));
  ctx = await h.browser();
});
after(async () => { if (run) await run.stop(); await ctx.close(); });

const ready = t => h.ready(t, run, lib);
async function openArtist(name, size) {
  const page = await h.open(ctx, run.url + '#/a/' + lib.artists.findIndex(a => a.name === name), { init: FAST });
  if (size) await page.setViewportSize(size);
  await page.waitForSelector('.hero h1');
  return page;
}

test('a video plays with its captions, and its chapters list jumps to each start', async t => {
  if (!ready(t)) return;
  const page = await openArtist('Films');
  await page.click('section.album li.row');
  await page.waitForSelector('#screen:not([hidden])');
  await page.waitForFunction(() => document.getElementById('video').currentTime > 0.3);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'v-play');
  // Captions: Off and the two languages in capitals, the first shown by default.
  await page.waitForSelector('#v-cc:not([hidden])');
  await page.click('#v-cc');
  assert.deepEqual(await page.locator('#v-ccl button').allTextContents(), ['Off', 'DE', 'EN']);
  await page.waitForFunction(() => document.querySelector('#v-ccl [aria-checked="true"]').textContent === 'DE');
  await page.click('#v-ccl button:text-is("EN")');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'v-cc');
  assert.deepEqual(await page.evaluate(() => [...document.getElementById('video').textTracks].filter(x => x.kind === 'subtitles').map(x => x.label + ':' + x.mode)),
    ['DE:disabled', 'EN:showing']);
  // Chapters: the row under the video, a text track of kind chapters, and the list seeking.
  await page.waitForSelector('#screen #nowp-ch:not([hidden])');
  assert.equal(await page.textContent('#nowp-ch .ch-name'), 'Chapter 1 of 3 · Opening');
  assert.equal(await page.evaluate(() => [...document.getElementById('video').textTracks].find(x => x.kind === 'chapters').cues.length), 3);
  for (const [k, start, name] of [[1, 100, 'Middle'], [2, 200, 'Ending'], [0, 0, 'Opening']]) {
    await page.click('#nowp-ch .ch-name');
    await page.click(`#nowp-chl button[data-k="${k}"]`);
    await page.waitForFunction(s => { const v = document.getElementById('video'); return v.currentTime >= s && v.currentTime < s + 5; }, start);
    await page.waitForFunction(n => document.querySelector('#nowp-ch .ch-name').textContent.endsWith(n), name);
    assert.equal(await page.evaluate(() => document.activeElement.className), 'ch-name');
  }
  assert.equal(await page.textContent('#np-sub'), 'Films — Unknown album · Opening');
  // Previous chapter 2 s into a chapter goes to the one before; 10 s in, to its own start.
  await page.evaluate(() => seekTo(202));
  await page.waitForFunction(() => document.getElementById('video').currentTime >= 202);
  await page.click('#nowp-ch .ch-prev');
  await page.waitForFunction(() => Math.abs(document.getElementById('video').currentTime - 100) < 1);
  await page.evaluate(() => seekTo(110));
  await page.waitForFunction(() => document.getElementById('video').currentTime >= 110);
  await page.click('#nowp-ch .ch-prev');
  await page.waitForFunction(() => Math.abs(document.getElementById('video').currentTime - 100) < 1);
  // A playing video fades its controls when idle; a key wakes them.
  await page.waitForSelector('#screen.idle');
  await page.keyboard.press('Shift');
  assert.equal(await page.evaluate(() => document.getElementById('screen').classList.contains('idle')), false);
  await h.shot(page, 'video-chapters');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('synced lyrics light in time; a broken lyrics file says so; Now Playing follows the track', async t => {
  if (!ready(t)) return;
  const page = await openArtist('Singer');
  await page.click('#lyb');
  await page.click('section.album li.row >> nth=0');
  await page.waitForFunction(() => document.querySelectorAll('#lyr .lines p[data-k]').length === 5);
  assert.deepEqual(await page.locator('#lyr .lines p').allTextContents(), ['First', 'Second', 'Third', '♪', 'Third']);
  assert.equal(await page.textContent('#lyr h2 span'), 'Lyrics · Sung');
  // The offset makes each line light half a second early: "Second" at 1.5 s.
  await page.waitForFunction(() => document.querySelector('#lyr .lines p.on')?.textContent === 'Second', null, { polling: 20 });
  const second = await page.evaluate(() => document.getElementById('audio').currentTime);
  assert.ok(second >= 1.5 && second < 2.3, 'Second lit at ' + second);
  await page.waitForFunction(() => document.querySelector('#lyr .lines p.on')?.textContent === '♪');
  const at = await page.evaluate(() => document.getElementById('audio').currentTime);
  assert.ok(at >= 3.0 && at < 3.7, 'the empty line lit at ' + at);
  // Now Playing: title, next line, the lyric line and a dark backdrop from a white cover.
  await page.click('#now');
  await page.waitForSelector('#nowp:not([hidden])');
  assert.equal(await page.textContent('#nowp .np-title'), 'Sung');
  assert.equal(await page.textContent('#nowp .np-nextline'), 'Next: Other — Singer');
  await page.waitForFunction(() => /^rgb/.test(document.getElementById('nowp').style.getPropertyValue('--np-c')));
  const lum = await page.evaluate(() => luminance(document.getElementById('nowp').style.getPropertyValue('--np-c').match(/\d+/g).map(Number)));
  assert.ok(lum <= 0.04, 'backdrop luminance ' + lum);
  await h.shot(page, 'now-playing');
  await page.waitForFunction(() => document.querySelector('#nowp .np-title').textContent === 'Other', null, { timeout: 10000 });
  assert.equal(await page.textContent('#nowp .np-nextline'), 'Last track in the queue.');
  await page.waitForFunction(() => /Lyrics could not be read\.|This lyrics file is empty\./.test(document.querySelector('#lyr .lines').textContent));
  await page.close();
});

test('Escape closes only the topmost open layer and pauses only with the video screen', async t => {
  if (!ready(t)) return;
  const page = await openArtist('Films');
  await page.click('section.album li.row');
  await page.waitForFunction(() => document.getElementById('video').currentTime > 0.2);
  await page.waitForSelector('#screen #nowp-ch:not([hidden])');
  await page.click('#nowp-ch .ch-name');
  await page.click('#v-cc');
  await page.keyboard.press('q');
  await page.evaluate(() => lyrFull(true));
  const open = () => page.evaluate(() => ({
    cc: !document.getElementById('v-ccl').hidden, chapters: !document.getElementById('nowp-chl').hidden,
    lyricsFull: document.getElementById('lyr').classList.contains('full'), lyrics: !document.getElementById('lyr').hidden,
    upnext: !document.getElementById('upnext').hidden, screen: !document.getElementById('screen').hidden,
    paused: document.getElementById('video').paused,
  }));
  const steps = [
    { cc: false, chapters: true, lyricsFull: true, lyrics: true, upnext: true, screen: true, paused: false },
    { cc: false, chapters: false, lyricsFull: true, lyrics: true, upnext: true, screen: true, paused: false },
    { cc: false, chapters: false, lyricsFull: false, lyrics: true, upnext: true, screen: true, paused: false },
    { cc: false, chapters: false, lyricsFull: false, lyrics: false, upnext: true, screen: true, paused: false },
    { cc: false, chapters: false, lyricsFull: false, lyrics: false, upnext: false, screen: true, paused: false },
    { cc: false, chapters: false, lyricsFull: false, lyrics: false, upnext: false, screen: false, paused: true },
  ];
  assert.equal((await open()).cc, true);
  for (const [k, want] of steps.entries()) {
    await page.keyboard.press('Escape');
    assert.deepEqual(await open(), want, 'after Escape ' + (k + 1));
  }
  // Now Playing over an audio track: one Escape closes it and playback goes on.
  await page.evaluate(() => { location.hash = '#/a/' + lib.artists.findIndex(a => a.name === 'Singer'); });
  // Not a row of the films' view that is still there until the new one is drawn.
  await page.waitForSelector('.hero h1:text-is("Singer")');
  await page.click('section.album li.row >> nth=0');
  await page.click('#now');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('nowp').hidden), true);
  assert.equal(await page.evaluate(() => document.getElementById('audio').paused), false);
  await page.close();
});
