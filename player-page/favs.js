'use strict';
// Favourites, kept in this browser only.
