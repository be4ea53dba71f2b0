'use strict';
// The shared slider and the audio dock.
