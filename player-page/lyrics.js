'use strict';
// Synced lyrics.
