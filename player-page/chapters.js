'use strict';
// Chapters of the playing item.
