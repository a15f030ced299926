// The lower bound of closing a pop-up from inside a browser: every new
// window of type "popup" is closed as the browser reports it, with nothing
// else known or asked. Only for timing Tervalon against (bench/companion_bound_bench.py).
'use strict';
const api = globalThis.browser ?? globalThis.chrome;
const close = (window) => {
    if (window.type === 'popup') api.windows.remove(window.id).catch(() => {});
};
try {
    api.windows.onCreated.addListener(close, {windowTypes: ['popup']});
} catch {
    api.windows.onCreated.addListener(close);
}
