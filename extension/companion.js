// Tervalon's companion: reports this browser's windows and tabs to Tervalon
// through the native host and does what Tervalon asks (read one page, close
// one tab, remove browsing data). It decides nothing by itself, so with
// Tervalon away nothing is blocked. One source for the Chromium family (a
// service worker) and Firefox (background scripts).
'use strict';

const api = globalThis.browser ?? globalThis.chrome;
const HOST = 'org.tervalon.companion';
const WINDOW_TYPES = ['normal', 'popup', 'panel', 'app', 'devtools'];
// The host ends a connection on a message over 4 MiB; stay well below.
const MESSAGE_LIMIT = 4 * 1024 * 1024 - 64 * 1024;
const RETRY_FIRST_MS = 500;
const RETRY_MOST_MS = 60000;
// A page that opens tabs in a flood must not start a page read for each at
// once: a few run together, a bounded number wait, the rest Tervalon asks for.
const READS_AT_ONCE = 8;
const READS_WAITING = 256;
// A read made just after a commit can still meet the blank document the tab
// was created with; it is tried again this many times.
const READ_TRIES = 10;
const READ_RETRY_MS = 25;

let port = null;
let retryMs = RETRY_FIRST_MS;
let retryTimer = null;
// While a whole picture is being gathered, changes wait here so that none of
// them lands before its `reset`; a picture whose connection ended meanwhile
// is dropped.
let held = null;
let pictures = 0;

// What is known of each tab beyond what the browser keeps: the tab that
// opened it (Firefox gives it only with the navigation that created the tab),
// the address a page opened it for while its first document is still the
// blank one it was created with, the address of its committed document and
// the document read in it.
const openers = new Map();
const targets = new Map();
const committed = new Map();
const documents = new Map();
const lastSent = new Map();

function connect() {
    retryTimer = null;
    let connected;
    try {
        connected = api.runtime.connectNative(HOST);
    } catch (error) {
        console.warn('Tervalon companion: cannot start the native host:', error);
        scheduleReconnect();
        return;
    }
    port = connected;
    const since = Date.now();
    port.onMessage.addListener(onHostMessage);
    port.onDisconnect.addListener(() => {
        const reason = api.runtime.lastError?.message ?? connected.error?.message ?? 'the host ended';
        console.info('Tervalon companion: disconnected from the native host:', reason);
        if (port === connected) port = null;
        held = null;
        pictures += 1;
        lastSent.clear();
        // A connection that held for a while was a working one: start over
        // with a short delay rather than where the last failures left it.
        if (Date.now() - since > RETRY_MOST_MS) retryMs = RETRY_FIRST_MS;
        scheduleReconnect();
    });
}

function scheduleReconnect() {
    if (retryTimer !== null) return;
    retryTimer = setTimeout(connect, retryMs);
    retryMs = Math.min(retryMs * 2, RETRY_MOST_MS);
}

function post(message) {
    if (port === null) return;
    try {
        port.postMessage(message);
    } catch (error) {
        console.warn('Tervalon companion: cannot send', message.type, error);
    }
}

function send(message) {
    if (held !== null) {
        held.push(message);
    } else {
        post(message);
    }
}

// A message's size in UTF-8 bytes without encoding it when it is clearly small.
function fits(message) {
    const text = JSON.stringify(message);
    if (text.length * 3 <= MESSAGE_LIMIT) return true;
    return new TextEncoder().encode(text).length <= MESSAGE_LIMIT;
}

function isId(value) { return Number.isSafeInteger(value) && value >= 0; }

const BLANK = 'about:blank';

// A tab still showing the blank document it was created with goes by the
// address it was opened for (Firefox reports the blank one, even commits it),
// so that it is never judged by an address it is about to leave.
function tabUrl(tab) {
    if (targets.has(tab.id) && (!tab.url || tab.url === BLANK)) return targets.get(tab.id);
    return tab.url || tab.pendingUrl || '';
}

function tabMessage(tab) {
    const message = {
        type: 'tab',
        id: tab.id,
        windowId: tab.windowId,
        url: tabUrl(tab),
        opener: openerOf(tab),
    };
    const document = documents.get(tab.id);
    if (document && document.url === message.url) {
        message.document = document;
        // Two very long addresses would make one message too large; without
        // the document Tervalon asks for it.
        if (!fits(message)) delete message.document;
    }
    if (!fits(message)) {
        console.warn('Tervalon companion: tab', tab.id, 'has an address too long to report');
        return null;
    }
    return message;
}

function openerOf(tab) {
    if (openers.has(tab.id)) return openers.get(tab.id);
    if (isId(tab.openerTabId)) {
        openers.set(tab.id, tab.openerTabId);
        return tab.openerTabId;
    }
    return null;
}

function sentKey(message) {
    return JSON.stringify([message.windowId, message.url, message.opener, message.document ?? null]);
}

// Sends a tab's state when it differs from what was last sent for it.
function reportTab(tab) {
    if (!isId(tab.id)) return;
    const message = tabMessage(tab);
    if (message === null) return;
    const key = sentKey(message);
    if (held === null && lastSent.get(tab.id) === key) return;
    lastSent.set(tab.id, key);
    send(message);
}

async function reportTabById(tabId) {
    try {
        reportTab(await api.tabs.get(tabId));
    } catch {
        // Closed meanwhile: its tabRemoved follows or went already.
    }
}

function forgetTab(tabId) {
    documents.delete(tabId);
    targets.delete(tabId);
    committed.delete(tabId);
    lastSent.delete(tabId);
    // The opener is kept until the tab itself goes, also when its opener goes.
    openers.delete(tabId);
    send({type: 'tabRemoved', id: tabId});
}

// --- reading a page ---

function pageFacts() {
    return {url: location.href, contentType: document.contentType, menubar: window.menubar.visible};
}

async function readPage(tabId) {
    const results = await api.scripting.executeScript({
        target: {tabId, frameIds: [0]},
        func: pageFacts,
        injectImmediately: true,
    });
    const facts = results?.[0]?.result;
    if (!facts || typeof facts.url !== 'string') throw new Error('the page gave no answer');
    return {url: facts.url, contentType: String(facts.contentType), menubar: Boolean(facts.menubar)};
}

let readsRunning = 0;
const readsWaiting = [];

function queueDocumentRead(tabId) {
    if (readsWaiting.includes(tabId)) return;
    if (readsRunning >= READS_AT_ONCE) {
        if (readsWaiting.length < READS_WAITING) readsWaiting.push(tabId);
        return;
    }
    readsRunning += 1;
    readDocument(tabId).finally(() => {
        readsRunning -= 1;
        if (readsWaiting.length > 0) queueDocumentRead(readsWaiting.shift());
    });
}

// Reads the document of a tab that has an opener once its own document is
// committed, and reports it with the tab.
async function readDocument(tabId) {
    for (let attempt = 0; attempt < READ_TRIES; ++attempt) {
        const expected = committed.get(tabId);
        if (expected === undefined) return;
        let facts;
        try {
            facts = await readPage(tabId);
        } catch {
            facts = null;  // not scriptable (yet): tried again, then left to Tervalon's query
        }
        if (targets.has(tabId)) return;  // the blank first document; its successor is read when committed
        if (facts && facts.url === expected) {
            documents.set(tabId, facts);
            await reportTabById(tabId);
            return;
        }
        await new Promise((resolve) => setTimeout(resolve, READ_RETRY_MS));
    }
}

function onCommitted(details) {
    if (details.frameId !== 0) return;
    if (details.url === BLANK && targets.has(details.tabId)) return;  // the blank first document
    targets.delete(details.tabId);
    committed.set(details.tabId, details.url);
    documents.delete(details.tabId);
    if (openers.has(details.tabId)) {
        queueDocumentRead(details.tabId);
    } else {
        // The opener may be in the tab itself (Chromium), or not known yet.
        api.tabs.get(details.tabId)
            .then(
                (tab) => {
                    if (openerOf(tab) !== null) queueDocumentRead(tab.id);
                },
                () => {},
            );
    }
}

// An address changed without a new document (fragment, history API).
function onSameDocumentChange(details) {
    if (details.frameId !== 0 || !committed.has(details.tabId)) return;
    committed.set(details.tabId, details.url);
    if (openers.has(details.tabId)) queueDocumentRead(details.tabId);
}

function onCreatedNavigationTarget(details) {
    if (!isId(details.tabId) || !isId(details.sourceTabId)) return;
    if (!openers.has(details.tabId)) openers.set(details.tabId, details.sourceTabId);
    if (typeof details.url === 'string' && details.url !== BLANK && committed.get(details.tabId) !== details.url) {
        // Opened for an address: what was committed so far was the blank first document.
        targets.set(details.tabId, details.url);
        committed.delete(details.tabId);
        documents.delete(details.tabId);
    } else if (committed.has(details.tabId)) {
        queueDocumentRead(details.tabId);
    }
    reportTabById(details.tabId);
}

// A first navigation that ends without a document of its own (no content,
// a download) leaves the tab on its blank document.
function onNavigationError(details) {
    if (details.frameId !== 0 || !targets.has(details.tabId)) return;
    targets.delete(details.tabId);
    reportTabById(details.tabId);
}

// --- what Tervalon asks ---

async function answerQuery(message) {
    if (targets.has(message.tab)) {
        post({type: 'answer', id: message.id, error: 'the page has not loaded yet', loading: true});
        return;
    }
    try {
        const answer = {type: 'answer', id: message.id, ...(await readPage(message.tab))};
        post(fits(answer) ? answer : {type: 'answer', id: message.id, error: 'the page is too large to report'});
    } catch (error) {
        post({type: 'answer', id: message.id, error: String(error?.message ?? error)});
    }
}

async function closeTab(tabId) {
    try {
        await api.tabs.remove(tabId);
    } catch (error) {
        console.info('Tervalon companion: tab', tabId, 'was not closed:', error?.message ?? error);
    }
}

// --- removing browsing data, when Tervalon asks ---

// A typed address is found through the history entries that count typing
// (the browser has no data type for them alone) and goes with its entry, as
// the browser cannot unmark it. The search covers the whole history.
const HISTORY_SEARCH_MOST = 1000000;
// History calls in flight at once: each is a small query, and waiting for
// one after the other would cost a long history seconds.
const HISTORY_CALLS_AT_ONCE = 64;
const ERROR_TEXT_MOST = 300;

async function removeTypedAddresses() {
    const items = await api.history.search({text: '', startTime: 0, maxResults: HISTORY_SEARCH_MOST});
    for (let first = 0; first < items.length; first += HISTORY_CALLS_AT_ONCE) {
        await Promise.all(items.slice(first, first + HISTORY_CALLS_AT_ONCE).map(async (item) => {
            if (item.typedCount > 0 || (item.typedCount === undefined && (await typedVisit(item.url))))
                await api.history.deleteUrl({url: item.url});
        }));
    }
}

// Firefox leaves typedCount out of its history entries; a visit's transition tells.
async function typedVisit(url) {
    const visits = await api.history.getVisits({url});
    return visits.some((visit) => visit.transition === 'typed');
}

const REMOVERS = {
    cache: () => api.browsingData.remove({since: 0}, {cache: true}),
    cookies: () => api.browsingData.remove({since: 0}, {cookies: true}),
    history: () => api.browsingData.remove({since: 0}, {history: true}),
    typed: removeTypedAddresses,
};

// Removes the kinds named, one after another, and says once whether all went.
async function clearData(message) {
    const kinds = Array.isArray(message.kinds) ? message.kinds : [];
    const unknown = kinds.filter((kind) => typeof kind !== 'string' || !Object.hasOwn(REMOVERS, kind));
    if (kinds.length === 0 || unknown.length > 0) {
        post({type: 'cleared', id: message.id, ok: false, error: 'no kind, or a kind this companion does not know'});
        return;
    }
    try {
        for (const kind of kinds) await REMOVERS[kind]();
        post({type: 'cleared', id: message.id, ok: true});
    } catch (error) {
        post({type: 'cleared', id: message.id, ok: false,
              error: String(error?.message ?? error).slice(0, ERROR_TEXT_MOST)});
    }
}

async function sendPicture() {
    if (held !== null) return;  // one picture at a time; the one under way is whole
    const serial = ++pictures;
    held = [];
    lastSent.clear();
    const picture = [{type: 'reset'}];
    try {
        const windows = await api.windows.getAll({populate: true, windowTypes: WINDOW_TYPES});
        for (const window of windows) picture.push({type: 'window', id: window.id, kind: window.type});
        for (const window of windows) {
            for (const tab of window.tabs ?? []) {
                const message = tabMessage(tab);
                if (message === null) continue;
                lastSent.set(tab.id, sentKey(message));
                picture.push(message);
            }
        }
    } catch (error) {
        console.warn('Tervalon companion: cannot list the windows:', error);
    }
    picture.push({type: 'synced'});
    if (serial !== pictures) return;  // its connection ended
    const changes = held;
    held = null;
    for (const message of picture) post(message);
    for (const message of changes) post(message);
}

function onHostMessage(message) {
    if (message === null || typeof message !== 'object') return;
    switch (message.type) {
        case 'resync':
            sendPicture();
            break;
        case 'query':
            if (isId(message.tab))
                answerQuery(message);
            else
                post({type: 'answer', id: message.id, error: 'no such tab'});
            break;
        case 'close':
            if (isId(message.tab)) closeTab(message.tab);
            break;
        case 'clear':
            if (isId(message.id)) clearData(message);
            break;
        default:
            break;  // unknown messages are for a later version
    }
}

// --- what the browser tells ---

function addWindowListener(event, listener) {
    try {
        event.addListener(listener, {windowTypes: WINDOW_TYPES});
    } catch {
        event.addListener(listener);  // no filter: every window is reported anyway
    }
}

addWindowListener(api.windows.onCreated, (window) => send({type: 'window', id: window.id, kind: window.type}));
addWindowListener(api.windows.onRemoved, (windowId) => send({type: 'windowRemoved', id: windowId}));
api.tabs.onCreated.addListener(reportTab);
api.tabs.onUpdated.addListener((tabId, change, tab) => {
    if ('url' in change || 'pendingUrl' in change || 'openerTabId' in change) reportTab(tab);
});
api.tabs.onAttached.addListener((tabId) => reportTabById(tabId));
api.tabs.onReplaced.addListener((addedTabId, removedTabId) => {
    forgetTab(removedTabId);
    reportTabById(addedTabId);
});
api.tabs.onRemoved.addListener(forgetTab);
api.webNavigation.onCreatedNavigationTarget.addListener(onCreatedNavigationTarget);
api.webNavigation.onCommitted.addListener(onCommitted);
api.webNavigation.onErrorOccurred.addListener(onNavigationError);
api.webNavigation.onHistoryStateUpdated.addListener(onSameDocumentChange);
api.webNavigation.onReferenceFragmentUpdated.addListener(onSameDocumentChange);

connect();
