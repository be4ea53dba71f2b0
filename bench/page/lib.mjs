// The generated library of the page benchmarks.
// 2,500 artists of 4 albums of 5 tracks (for 50,000), with names that search can tell apart.
const WORDS = ['amber', 'blue', 'cedar', 'delta', 'ember', 'fjord', 'glass', 'harbor', 'iris', 'juniper', 'kestrel', 'lumen',
  'marrow', 'nectar', 'onyx', 'prism', 'quartz', 'raven', 'saffron', 'tundra', 'umber', 'velvet', 'willow', 'xenon', 'yarrow', 'zephyr'];
const word = i => WORDS[i % WORDS.length] + (i >= WORDS.length ? ' ' + WORDS[Math.floor(i / WORDS.length) % WORDS.length] : '');
export function library(tracks) {
  const artists = [];
  const perAlbum = 5, perArtist = 4;
  const nArtists = Math.ceil(tracks / (perAlbum * perArtist));
  let left = tracks;
  for (let a = 0; a < nArtists; a++) {
    const name = word(a * 7) + ' ' + (a + 1);
    const albums = [];
    for (let b = 0; b < perArtist && left > 0; b++) {
      const al = word(a * 3 + b * 11) + ' sessions';
      const ts = [];
      for (let t = 0; t < perAlbum && left > 0; t++, left--) {
        const rel = `media/music/${name}/${al}/${t + 1} ${word(a + b + t * 5)}.mp3`;
        ts.push({ title: word(a * 13 + b * 5 + t) + ' song', n: t + 1, rel, secs: 150 + ((a + t) % 200), video: false, subs: [] });
      }
      albums.push({ name: al, cover: null, art: null, tracks: ts });
    }
    artists.push({ name, albums });
  }
  artists.sort((x, y) => (x.name.toLowerCase() < y.name.toLowerCase() ? -1 : 1));
  return { name: 'Bench stick', style: 'default', accent: '', artists, playlists: [], images: [], docs: [] };
}


// One keystroke in the page's search box, run in the page: from the input event to the next
// frame drawn (the search's own 120 ms typing pause is left out: Enter runs it at once).
// `fresh` resets the typing-on shortcut so that the search ranks the whole index; `clear`
// empties the box afterwards.
export async function keystroke({ text, clear = false, fresh = false }) {
  if (fresh) { lastWords = null; lastHits = null; }
  const box = document.getElementById('q');
  const t0 = performance.now();
  box.value = text;
  box.dispatchEvent(new Event('input'));
  flushSearch();
  await new Promise(r => requestAnimationFrame(() => setTimeout(r, 0)));
  const t = performance.now() - t0;
  if (clear) {
    box.value = '';
    box.dispatchEvent(new Event('input'));
    flushSearch();
  }
  return t;
}
