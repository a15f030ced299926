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
// A tab whose first page is on its way is first reported this long after,
// unless something more comes first: the response's headers mostly do, and
// then one message says what two would. A browser busy opening windows
// passes each message on late, the more of them the later.
const LOADING_REPORT_MS = 100;
// Firefox lets a listener hold a response: a pop-up's HTML response is held
// this long at most, so that Tervalon's close comes while the page is held
// back, when the tab goes several times sooner than once Firefox has begun
// to show it. A pop-up that stays gets its page this much later.
const HOLD_MS = 30;

let port = null;
let retryMs = RETRY_FIRST_MS;
let retryTimer = null;
// While a whole picture is being gathered, changes wait here so that none of
// them lands before its `reset`; a picture whose connection ended meanwhile
// is dropped.
let held = null;
let pictures = 0;

// What is known of each tab beyond what the browser keeps: the tab that
// opened it (Firefox gives it only with the navigation that created it), the
// address a page opened it for while its first document is still the blank
// one it was created with, the address of a response on its way to a tab
// that shows another document, the address of its committed document, the
// document known for an address (from the response's headers, from the rule
// for windows that never get a document of their own, or read in the page),
// the address whose first navigation failed while another was under way
// (an error page may follow) and the tab as the browser last described it.
const openers = new Map();
const targets = new Map();
const upcoming = new Map();
const committed = new Map();
const documents = new Map();
const failed = new Map();
const described = new Map();
const lastSent = new Map();
const loadingReports = new Map();
// The kind of each window ("normal", "popup", ...): a window of kind "popup"
// shows no menu bar, the others do.
const windowKinds = new Map();
// The Chromium family calls a page's Picture-in-Picture window (one a script
// opens with documentPictureInPicture.requestWindow) "normal", and the page
// in it says it has a menu bar; it has no bars at all, and is reported as a
// window of kind "popup" once its page tells what it is.
const pictureInPicture = new Set();

function windowKind(window) {
    return pictureInPicture.has(window.id) ? 'popup' : window.type;
}
// Pop-ups whose HTML response is held (Firefox): what lets each go on.
const holding = new Map();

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
        for (const tabId of [...holding.keys()]) release(tabId);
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
const HTML = 'text/html';
// What Tervalon takes for an HTML document: a page in HTML's syntax or in XML's.
const isHtml = (type) => type === HTML || type === 'application/xhtml+xml';
// Firefox shows some data: addresses opened by script and says so when it
// refuses one; the Chromium family refuses them all without a word.
const SHOWS_DATA_ADDRESSES = typeof api.runtime.getBrowserInfo === 'function';
const BLOCKING = (api.runtime.getManifest().permissions ?? []).includes('webRequestBlocking');

function isBlank(url) {
    return url === BLANK || url.startsWith(BLANK + '#') || url.startsWith(BLANK + '?');
}

// A window opened for one of these keeps the blank HTML document it was
// created with, at about:blank (a javascript: address writes the HTML it
// returns into it): nothing will ever come to wait for.
function keepsBlankDocument(url) {
    if (url === '' || isBlank(url) || /^javascript:/i.test(url)) return true;
    return /^data:/i.test(url) && !SHOWS_DATA_ADDRESSES;
}

// Judges the tab by the blank HTML document it keeps.
function keepBlankDocument(tabId, url) {
    targets.delete(tabId);
    upcoming.delete(tabId);
    documents.set(tabId, {url: isBlank(url) ? url : BLANK, contentType: HTML});
}

// A tab still showing the blank document it was created with goes by the
// address it was opened for (Firefox reports the blank one, even commits it),
// so that it is never judged by an address it is about to leave; one whose
// next document is known from its response goes by that document's address.
function tabUrl(tab) {
    if (upcoming.has(tab.id)) return upcoming.get(tab.id);
    if (targets.has(tab.id) && (!tab.url || tab.url === BLANK)) return targets.get(tab.id);
    const url = tab.url || tab.pendingUrl || '';
    // Chromium gives a window that keeps its first document no address at all.
    const document = documents.get(tab.id);
    if (document && document.contentType === HTML && isBlank(document.url) && (url === '' || isBlank(url)))
        return document.url;
    return url;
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
    } else if (targets.has(tab.id)) {
        message.loading = true;  // its first page has not come: nothing to ask yet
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
    return JSON.stringify([message.windowId, message.url, message.opener, message.document ?? null,
                           message.loading ?? false]);
}

// Sends a tab's state when it differs from what was last sent for it. A new
// tab with no address yet (Chromium's new pop-up before it says what it was
// opened for), or blank with no opener (Firefox's), is not worth a message:
// Tervalon lists no such tab, and its next change tells more.
function reportTab(tab, waited = false) {
    if (!isId(tab.id)) return;
    described.set(tab.id, tab);
    const message = tabMessage(tab);
    if (message === null) return;
    if (!lastSent.has(tab.id) && held === null) {
        if (message.url === '' || (isBlank(message.url) && message.opener === null && !message.document)) return;
        if (message.loading && !waited) {
            reportLoadingLater(tab.id);
            return;
        }
    }
    const key = sentKey(message);
    if (held === null && lastSent.get(tab.id) === key) return;
    cancelLoadingReport(tab.id);
    lastSent.set(tab.id, key);
    send(message);
}

function reportLoadingLater(tabId) {
    if (loadingReports.has(tabId)) return;
    loadingReports.set(tabId, setTimeout(() => {
        loadingReports.delete(tabId);
        const tab = described.get(tabId);
        if (tab && !lastSent.has(tabId)) reportTab(tab, true);
    }, LOADING_REPORT_MS));
}

function cancelLoadingReport(tabId) {
    clearTimeout(loadingReports.get(tabId));
    loadingReports.delete(tabId);
}

async function reportTabById(tabId) {
    try {
        reportTab(await api.tabs.get(tabId));
    } catch {
        // Closed meanwhile: its tabRemoved follows or went already.
    }
}

// Reports at once what changed of a tab the browser described before; what
// it said then of its window still holds (a move brings its own event).
function reportKnownTab(tabId) {
    const tab = described.get(tabId);
    if (tab) {
        reportTab(tab);
    } else {
        reportTabById(tabId);
    }
}

function forgetTab(tabId) {
    documents.delete(tabId);
    targets.delete(tabId);
    upcoming.delete(tabId);
    committed.delete(tabId);
    failed.delete(tabId);
    described.delete(tabId);
    lastSent.delete(tabId);
    cancelLoadingReport(tabId);
    release(tabId);
    // The opener is kept until the tab itself goes, also when its opener goes.
    openers.delete(tabId);
    send({type: 'tabRemoved', id: tabId});
}

// --- reading a page ---

function pageFacts() {
    const pictureInPicture = matchMedia('(display-mode: picture-in-picture)').matches;
    return {url: location.href, contentType: document.contentType, menubar: window.menubar.visible && !pictureInPicture,
            pictureInPicture};
}

async function readPage(tabId) {
    const results = await api.scripting.executeScript({
        target: {tabId, frameIds: [0]},
        func: pageFacts,
        injectImmediately: true,
    });
    const facts = results?.[0]?.result;
    if (!facts || typeof facts.url !== 'string') throw new Error('the page gave no answer');
    if (facts.pictureInPicture === true) notePictureInPicture(tabId);
    return {url: facts.url, contentType: String(facts.contentType), menubar: Boolean(facts.menubar)};
}

function notePictureInPicture(tabId) {
    const windowId = described.get(tabId)?.windowId;
    if (!isId(windowId) || pictureInPicture.has(windowId)) return;
    pictureInPicture.add(windowId);
    windowKinds.set(windowId, 'popup');
    send({type: 'window', id: windowId, kind: 'popup'});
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
// committed, and reports it with the tab: what the headers said is the
// browser's intent, what the page says is what it shows.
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
        if (targets.has(tabId) || committed.get(tabId) !== expected) return;  // its successor is read when committed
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
    upcoming.delete(details.tabId);
    committed.set(details.tabId, details.url);
    // The browser's own error page for an address that failed to come.
    if (failed.get(details.tabId) === details.url) documents.set(details.tabId, {url: details.url, contentType: HTML});
    failed.delete(details.tabId);
    // What the response's headers or the rule for blank windows told stays.
    const known = documents.get(details.tabId);
    if (known?.url !== details.url) documents.delete(details.tabId);
    // An HTML document is what its headers said (a blank one what it is, and
    // scripts seldom may read it); another may still become one (a style
    // sheet turning XML into HTML), which only the page itself tells.
    if (known?.url === details.url && isHtml(known.contentType)) return;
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

// Firefox commits its error page for an address that failed to come at that
// address, and names the page only as it is shown.
function onDOMContentLoaded(details) {
    const url = committed.get(details.tabId);
    if (details.frameId !== 0 || url === undefined || !/^about:(neterror|certerror|blocked)\b/.test(details.url))
        return;
    documents.set(details.tabId, {url, contentType: HTML});
    reportKnownTab(details.tabId);
}

// An address changed without a new document (fragment, history API).
function onSameDocumentChange(details) {
    if (details.frameId !== 0 || !committed.has(details.tabId)) return;
    committed.set(details.tabId, details.url);
    if (openers.has(details.tabId)) queueDocumentRead(details.tabId);
}

function onCreatedNavigationTarget(details) {
    if (!isId(details.tabId)) return;
    // Firefox names no source tab when it closed before this was told (a
    // pop-up that opened another and went): opened by another all the same.
    if (!openers.has(details.tabId)) openers.set(details.tabId, isId(details.sourceTabId) ? details.sourceTabId : true);
    const url = typeof details.url === 'string' ? details.url : '';
    if (keepsBlankDocument(url)) {
        keepBlankDocument(details.tabId, url);
    } else if (committed.get(details.tabId) !== url) {
        // Opened for an address: what was committed so far was the blank first document.
        targets.set(details.tabId, url);
        committed.delete(details.tabId);
        documents.delete(details.tabId);
    } else {
        queueDocumentRead(details.tabId);
    }
    reportKnownTab(details.tabId);
}

function sameAddress(a, b) {
    try {
        return new URL(a).href === new URL(b).href;
    } catch {
        return a === b;
    }
}

// A tab still on its blank first document sent elsewhere before its first
// page came (a named window reused at once) goes by the newer address.
function onBeforeNavigate(details) {
    const target = targets.get(details.tabId);
    if (details.frameId !== 0 || target === undefined || keepsBlankDocument(details.url) ||
        sameAddress(details.url, target))
        return;
    targets.set(details.tabId, details.url);
    documents.delete(details.tabId);
    failed.delete(details.tabId);
    reportKnownTab(details.tabId);
}

// A first navigation that ends without a document of its own (no content, a
// download, an address the browser refused or nobody handles) leaves the tab
// on its blank document, or shows the browser's own error page for the
// address once that commits: an HTML document either way, judged by the
// address it was opened for. One that a newer navigation replaced (the tab
// is still loading) says nothing of the tab.
async function onNavigationError(details) {
    if (details.frameId !== 0) return;
    const tabId = details.tabId;
    const target = targets.get(tabId);
    if (target !== undefined && sameAddress(details.url, target)) {
        let tab;
        try {
            tab = await api.tabs.get(tabId);
        } catch {
            return;  // closed meanwhile
        }
        if (targets.get(tabId) !== target) return;
        if (tab.status === 'loading') {
            failed.set(tabId, details.url);
            return;
        }
        documents.set(tabId, {url: target, contentType: HTML});
        reportTab(tab);
    } else if (upcoming.get(tabId) === details.url) {
        upcoming.delete(tabId);
        documents.delete(tabId);
        reportKnownTab(tabId);
    }
}

// The media type of a Content-Type header, as document.contentType gives it.
function mediaType(value) {
    return String(value).split(';')[0].trim().toLowerCase();
}

function header(details, name) {
    const found = (details.responseHeaders ?? []).find((h) => h.name.toLowerCase() === name);
    return found ? String(found.value ?? '') : undefined;
}

function hold(tabId) {
    return new Promise((resolve) => {
        const timer = setTimeout(() => release(tabId), HOLD_MS);
        holding.set(tabId, () => {
            clearTimeout(timer);
            resolve({});
        });
    });
}

function release(tabId) {
    const go = holding.get(tabId);
    if (go === undefined) return;
    holding.delete(tabId);
    go();
}

// A response to a tab that another opened tells what its document will be
// before it is committed; a redirect where the tab is going next.
function onHeadersReceived(details) {
    const tabId = details.tabId;
    if (details.frameId !== 0 || !isId(tabId) || !openers.has(tabId)) return;
    const first = targets.has(tabId);
    if (details.statusCode >= 300 && details.statusCode < 400) {
        const location = header(details, 'location');
        if (!first || location === undefined) return;
        let next;
        try {
            next = new URL(location, details.url).href;
        } catch {
            return;
        }
        targets.set(tabId, next);
        documents.delete(tabId);
    } else {
        // No document (no content, a download) or one the browser will
        // sniff the type of: the page is read once committed.
        const type = header(details, 'content-type');
        const disposition = header(details, 'content-disposition') ?? '';
        if (details.statusCode === 204 || details.statusCode === 205 || !type || !mediaType(type) ||
            /^\s*attachment/i.test(disposition))
            return;
        const document = {url: details.url, contentType: mediaType(type)};
        const kind = windowKinds.get(described.get(tabId)?.windowId);
        if (kind !== undefined) document.menubar = kind !== 'popup';
        documents.set(tabId, document);
        if (first) {
            targets.set(tabId, details.url);
        } else {
            upcoming.set(tabId, details.url);
        }
        reportKnownTab(tabId);
        // Only while Tervalon hears at once: not while a whole picture is gathered.
        if (BLOCKING && kind === 'popup' && isHtml(document.contentType) && port !== null && held === null &&
            !holding.has(tabId))
            return hold(tabId);
        return undefined;
    }
    reportKnownTab(tabId);
    return undefined;
}

// --- what Tervalon asks ---

async function answerQuery(message) {
    const tab = described.get(message.tab);
    const known = documents.get(message.tab);
    if (tab && known && known.url === tabUrl(tab)) {
        post({type: 'answer', id: message.id, ...known});
        return;
    }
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

// The tabs one scan closed go in one call; a tab that went meanwhile makes
// the browser refuse the whole call, so then each goes on its own.
async function closeTabs(tabIds) {
    try {
        await api.tabs.remove(tabIds.length === 1 ? tabIds[0] : tabIds);
    } catch (error) {
        if (tabIds.length > 1) {
            await Promise.all(tabIds.map((tabId) => closeTabs([tabId])));
            return;
        }
        // Firefox closes a page's Picture-in-Picture window only as a window;
        // a window of kind "popup" holds that one tab.
        const windowId = described.get(tabIds[0])?.windowId;
        if (windowKinds.get(windowId) === 'popup') {
            try {
                await api.windows.remove(windowId);
                return;
            } catch {
                // gone meanwhile, or not to be closed: told below
            }
        }
        console.info('Tervalon companion: tab', tabIds[0], 'was not closed:', error?.message ?? error);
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
        for (const window of windows) {
            const kind = windowKind(window);
            windowKinds.set(window.id, kind);
            picture.push({type: 'window', id: window.id, kind});
        }
        for (const window of windows) {
            for (const tab of window.tabs ?? []) {
                described.set(tab.id, tab);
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
        case 'close': {
            const tabIds = Array.isArray(message.tabs) ? message.tabs.filter(isId) : [message.tab].filter(isId);
            if (tabIds.length > 0) closeTabs(tabIds);
            break;
        }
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

addWindowListener(api.windows.onCreated, (window) => {
    windowKinds.set(window.id, window.type);
    send({type: 'window', id: window.id, kind: window.type});
});
addWindowListener(api.windows.onRemoved, (windowId) => {
    windowKinds.delete(windowId);
    pictureInPicture.delete(windowId);
    send({type: 'windowRemoved', id: windowId});
});
api.tabs.onCreated.addListener(reportTab);
api.tabs.onUpdated.addListener((tabId, change, tab) => {
    // The Chromium family shows its error page for an address that failed
    // to come without committing it.
    if (change.status === 'complete' && failed.has(tabId) && failed.get(tabId) === targets.get(tabId)) {
        documents.set(tabId, {url: failed.get(tabId), contentType: HTML});
        failed.delete(tabId);
        reportTab(tab);
    } else if ('url' in change || 'pendingUrl' in change || 'openerTabId' in change) {
        reportTab(tab);
    } else {
        described.set(tabId, tab);
    }
});
api.tabs.onAttached.addListener((tabId) => reportTabById(tabId));
api.tabs.onReplaced.addListener((addedTabId, removedTabId) => {
    forgetTab(removedTabId);
    reportTabById(addedTabId);
});
api.tabs.onRemoved.addListener(forgetTab);
api.webNavigation.onCreatedNavigationTarget.addListener(onCreatedNavigationTarget);
api.webNavigation.onBeforeNavigate.addListener(onBeforeNavigate);
api.webNavigation.onCommitted.addListener(onCommitted);
api.webNavigation.onDOMContentLoaded.addListener(onDOMContentLoaded);
api.webNavigation.onErrorOccurred.addListener(onNavigationError);
api.webNavigation.onHistoryStateUpdated.addListener(onSameDocumentChange);
api.webNavigation.onReferenceFragmentUpdated.addListener(onSameDocumentChange);
if (api.webRequest) {
    // Firefox tells a listener that only watches after the page has loaded;
    // one that may hold the response hears at once, and holds only a
    // pop-up's HTML response, for HOLD_MS at most. The Chromium family tells
    // at once and allows no such listener (its manifest does not ask for one).
    api.webRequest.onHeadersReceived.addListener(onHeadersReceived, {urls: ['<all_urls>'], types: ['main_frame']},
                                                 BLOCKING ? ['responseHeaders', 'blocking'] : ['responseHeaders']);
}

connect();
