'use strict';
// The track index, resume, ReplayGain, media session, Up next, sleep timer and recently played.

// rel -> the track with its artist, album, dock subtitle and cover URL.
let byRel = new Map();
function buildIndex() {
  byRel = new Map();
  for (const ar of lib.artists) {
    for (const al of ar.albums) {
      const p = pic(al);
      for (const t of al.tracks) {
        if (!byRel.has(t.rel)) byRel.set(t.rel, { ...t, sub: ar.name + ' — ' + al.name, artist: ar.name, album: al.name, cover: p ? url(p) : null });
      }
    }
  }
}

// The offer to resume the last queue; kept state arrives with playback.
function offerResume() {}

// The Recently played row of home.
function recentRow() { return ''; }
