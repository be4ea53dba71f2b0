'use strict';
// Play next, Up next editing, and the screen-reader and focus pass.
