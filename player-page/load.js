'use strict';
// Loading the library: from library.js when opened from the stick's files, else from the launcher.

const ACCENT = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i;

// Lists that are missing or of the wrong type read as empty, names as text. Whatever is
// already of the right shape is kept as it is: copying 50,000 tracks costs a slow device
// more than the rest of the first draw.
function tidy(j) {
  const list = v => (Array.isArray(v) ? (v.every(isObj) ? v : v.filter(isObj)) : []);
  const text = v => (v == null ? '' : String(v));
  const titled = x => (typeof x.title === 'string' && typeof x.rel === 'string' ? x : { ...x, title: text(x.title), rel: text(x.rel) });
  const pic = v => (typeof v === 'string' && v ? v : null);
  const album = al => {
    const tracks = list(al.tracks), ts = tracks.map(titled);
    if (typeof al.name === 'string' && al.cover === pic(al.cover) && al.art === pic(al.art) && tracks === al.tracks && ts.every((t, k) => t === tracks[k])) return al;
    return { ...al, name: text(al.name), cover: pic(al.cover), art: pic(al.art), tracks: ts };
  };
  const out = { ...j, name: text(j.name), style: text(j.style), accent: text(j.accent) };
  out.artists = list(j.artists).map(a => ({ ...a, name: text(a.name), albums: list(a.albums).map(album) }));
  out.images = list(j.images).map(titled);
  out.docs = list(j.docs).map(titled);
  if (Array.isArray(j.playlists)) out.playlists = list(j.playlists).map(p => ({ ...p, name: text(p.name), rels: Array.isArray(p.rels) ? p.rels.map(text) : [] }));
  else delete out.playlists;
  return out;
}

function show(j) {
  splash.done();
  lib = tidy(j);
  // The track index comes first, so that home is drawn once and whole (with Continue and
  // the favourites); render() does nothing before `loaded`.
  buildIndex();
  loaded = true;
  const name = lib.name.trim() ? lib.name : 'kestrum';
  $('#brand').textContent = name;
  document.title = name;
  document.body.dataset.style = lib.style;
  document.documentElement.dataset.style = lib.style;
  if (ACCENT.test(lib.accent)) document.documentElement.style.setProperty('--acc', lib.accent);
  accentInk();
  $('#pll').hidden = !(lib.playlists && lib.playlists.length);
  render();
  offerResume();
  setTimeout(searchWarm, 100);
}

// One status paragraph, with a "Try again" button when there is something to retry.
function say(text, retry) {
  splash.done(true);
  const v = $('#view');
  v.textContent = '';
  const p = document.createElement('p');
  p.className = 'status';
  p.setAttribute('role', 'status');
  p.textContent = text;
  v.append(p);
  if (retry) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = 'Try again';
    b.addEventListener('click', load);
    p.append(' ', b);
    b.focus({ preventScroll: true });
  }
}

async function load() {
  if (isObj(window.KQ_LIBRARY)) { show(window.KQ_LIBRARY); return; }
  if (location.protocol === 'file:') { say('No library.js here: pack this stick, or start kestrum.'); return; }

  const started = Date.now();
  const abort = new AbortController();
  let busy = true, misses = 0, fails = 0, reading = null;
  $('#view').textContent = 'Loading library…';

  const ask = async () => {
    let s = null;
    try {
      s = await Promise.race([
        fetch('api/state', { cache: 'no-store' }).then(r => r.json()),
        sleep(5000).then(() => null),
      ]);
    } catch { s = null; }
    if (!isObj(s)) s = null;
    if (busy) {
      misses = s ? 0 : misses + 1;
      if (misses >= 3) abort.abort();
    }
    return s;
  };

  (async () => {
    while (busy) {
      await sleep(LOAD_MS);
      if (!busy) break;
      const s = await ask();
      if (!busy || !s || !s.scanning) continue;
      if (!reading) {
        const v = $('#view');
        v.textContent = 'Reading the stick… ';
        reading = document.createElement('span');
        v.append(reading, document.createElement('br'), 'A big or slow stick can take a few minutes.');
      }
      reading.textContent = mmss(Math.floor((Date.now() - started) / 1000));
      splash.tick(s);
    }
  })();

  const first = firstAnswer;
  firstAnswer = null;
  if (first) abort.signal.addEventListener('abort', () => first.abort.abort());
  for (let k = 0; !abort.signal.aborted; k++) {
    let reason = '';
    try {
      const r = k === 0 && first ? await first.got : await libraryAnswer(abort.signal);
      const body = r.body;
      if (r.ok) {
        let j;
        try { j = JSON.parse(body); } catch { j = undefined; }
        if (isObj(j)) { busy = false; show(j); return; }
      } else reason = body;
    } catch { reason = ''; }
    if (abort.signal.aborted) break;
    const s = await ask();
    if (s && s.scanning) fails = 0;
    else if (s) {
      fails++;
      if (fails >= 3) {
        busy = false;
        say(reason ? 'The library did not load: ' + reason + '.' : 'Could not read the library from the launcher.', true);
        return;
      }
    }
    if (abort.signal.aborted) break;
    await sleep(LOAD_MS);
  }
  busy = false;
  say('kestrum is not answering: it was stopped or the stick was unplugged. Start it again, then try again.', true);
}

load();
