'use strict';
// Full-screen Now Playing.
