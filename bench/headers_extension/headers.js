// The fastest an extension can close a pop-up while keeping the rule that
// only an HTML document is closed: a tab in a window of type "popup" goes as
// soon as its response's headers say text/html (blank and javascript: pop-ups
// are left alone: they would need the rest of the rule). Only for timing
// Tervalon against (bench/companion_bound_bench.py).
'use strict';
const api = globalThis.browser ?? globalThis.chrome;
const popups = new Set();
const windowOf = new Map();
api.windows.onCreated.addListener((window) => { if (window.type === 'popup') popups.add(window.id); });
api.windows.onRemoved.addListener((id) => popups.delete(id));
api.tabs.onCreated.addListener((tab) => windowOf.set(tab.id, tab.windowId));
api.tabs.onRemoved.addListener((id) => windowOf.delete(id));
const html = (details) => (details.responseHeaders ?? []).some(
    (h) => h.name.toLowerCase() === 'content-type' && /^\s*text\/html\s*(;|$)/i.test(h.value ?? ''));
const blocking = (api.runtime.getManifest().permissions ?? []).includes('webRequestBlocking');
api.webRequest.onHeadersReceived.addListener((details) => {
    if (popups.has(windowOf.get(details.tabId)) && details.statusCode === 200 && html(details))
        api.tabs.remove(details.tabId).catch(() => {});
}, {urls: ['<all_urls>'], types: ['main_frame']}, blocking ? ['responseHeaders', 'blocking'] : ['responseHeaders']);
