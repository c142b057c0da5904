// Service worker of the stand-in extension: it does nothing, but its DevTools target tells the
// browser program that the extension has loaded and its pages can be opened.
self.addEventListener('install', () => self.skipWaiting());
