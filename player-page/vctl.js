'use strict';
// Video controls, the captions menu, full screen and the idle fade.
