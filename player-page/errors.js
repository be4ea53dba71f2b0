'use strict';
// Cannot-play messages and skipping.
