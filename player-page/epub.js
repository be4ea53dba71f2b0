'use strict';
// The EPUB reader with its own ZIP reader.
