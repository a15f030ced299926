/*
 * Keeps the state of the program's ports in memory, so tests need no real windows, browser,
 * registry or INI files. A typical call writes its log line first, then asks whether it is set to
 * fail, and only then reads or changes state, so a failed call still shows in the log. Tests fill
 * the public members beforehand and inspect them afterwards. Some calls build on earlier ones: an
 * enumeration starts before it is advanced, an update group begins before it is committed, and
 * registry values are reached through an opened or created key.
 */
#include "support/fake_ports.h"

#include <algorithm>

namespace tervalon::fake {

namespace {
std::string U8(const Text& t) {
    return toUtf8(t);
}
constexpr std::int32_t kFailCode = -2147467259;  // a generic failure code
constexpr std::int32_t kRefusedCode = 87;        // the system's "invalid parameter"
}  // namespace

// Searching backwards from position 0 can match only at the very start, which makes rfind a cheap
// prefix test. An empty prefix returns the whole log.
std::vector<std::string> CallLog::matching(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls) {
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
}

// Compares the whole line, arguments included: after a title was set, "app.setTitle" alone is not
// found, but matching would find it.
bool CallLog::contains(const std::string& call) const {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// ---- Application

bool FakeApplication::previousInstance() {
    log_.add("app.previousInstance");
    return anotherInstance;
}

Result<Text> FakeApplication::title() {
    log_.add("app.title");
    if (fails("app.title")) return Failure{kFailCode};
    return currentTitle;
}

Status FakeApplication::setTitle(const Text& title) {
    log_.add("app.setTitle " + U8(title));
    if (fails("app.setTitle")) return Failure{kFailCode};
    currentTitle = title;
    return {};
}

// Leaves no log line; tests read the call count and the longest length instead.
Text FakeApplication::upperCase(const Text& text) {
    ++upperCaseCalls;
    longestUpperCase = std::max(longestUpperCase, text.size());
    Text out = text;
    for (auto& c : out) {
        // Only a to z and the one accented letter below are mapped; other characters pass
        // unchanged. The arithmetic is done in int, hence the cast: 'b' is 98 - 97 + 65 = 66, 'B'.
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        if (c == u'\u00e9') c = u'\u00c9';
    }
    return out;
}

// UTF-8 plays the part of the ANSI code page, so a character outside ASCII takes more than one
// byte.
std::string FakeApplication::toAnsi(const Text& text) {
    return toUtf8(text);
}
Text FakeApplication::fromAnsi(std::string_view bytes) {
    return fromUtf8(bytes);
}

void FakeApplication::end() {
    log_.add("app.end");
    ended = true;
}

// ---- Toolkit

void FakeToolkit::load(Form& form) {
    log_.add("toolkit.load " + form.name());
    loadedForms.insert(&form);
}

// A modal show runs to its end inside this call: onModal acts as the user, and a form still loaded
// afterwards is closed. A form shown in another mode is only logged and stays open.
void FakeToolkit::show(Form& form, ShowMode mode, Form* /*owner*/) {
    log_.add(std::string("toolkit.show ") + form.name() + (mode == ShowMode::Modal ? " modal" : ""));
    if (mode != ShowMode::Modal) return;
    if (onModal) onModal(form);
    // Asked after onModal, because the callback may already have unloaded the form.
    if (form.loaded()) form.Unload(UnloadReason::FormControlMenu);
}

void FakeToolkit::hide(Form& form) {
    log_.add("toolkit.hide " + form.name());
}

// Forgetting the handle means that a form asked for its window again gets a new number;
// nextHandle_ never goes back, so an old handle is not given out twice.
void FakeToolkit::unload(Form& form) {
    log_.add("toolkit.unload " + form.name());
    loadedForms.erase(&form);
    handles_.erase(&form);
}

void FakeToolkit::refresh(Control& control) {
    log_.add("toolkit.refresh " + control.name());
}

// The log line is written before the click, so it stands ahead of whatever the clicked item logs.
// The default item is only logged; it is not chosen when menuChoice is empty.
void FakeToolkit::popupMenu(Form& /*form*/, MenuItem& menu, MenuItem* defaultItem) {
    log_.add("toolkit.popupMenu " + menu.name() + " default=" + (defaultItem ? defaultItem->name() : "none"));
    if (menuChoice.empty()) return;
    for (MenuItem* item : menu.items()) {
        if (item->name() == menuChoice) {
            item->click();
            // Stops at the first item of that name, so one pop-up causes at most one click.
            return;
        }
    }
}

MsgBoxResult FakeToolkit::msgBox(const Text& prompt, MsgBoxStyle /*style*/, MsgBoxIcon /*icon*/, const Text& title) {
    log_.add("toolkit.msgBox " + U8(prompt));
    msgBoxes.push_back({prompt, title});
    return msgBoxAnswer;
}

// The handle is made on first request and stays the same until the form is unloaded. The first
// form gets 0x1000, the second 0x1010.
WindowHandle FakeToolkit::hwnd(Form& form) {
    auto [it, inserted] = handles_.try_emplace(&form, nextHandle_);
    if (inserted) nextHandle_ += 0x10;
    return it->second;
}

Text FakeToolkit::inputBox(const Text& prompt, const Text& title, const Text& defaultText) {
    log_.add("toolkit.inputBox " + U8(prompt));
    inputBoxes.push_back({prompt, title});
    (void)defaultText;
    // The box was recorded above even when no answer is queued. Cancel and a queued empty answer
    // look the same to the caller, since both return an empty text.
    if (inputAnswers.empty()) return {};
    Text answer = inputAnswers.front();
    inputAnswers.pop_front();
    return answer;
}

// ---- Browser

FakeBrowser::Window& FakeBrowser::addWindow(Text url) {
    Window w;
    // Window, document and opener draw from one counter, so the numbers do not overlap: the first
    // window gets 1000, 1001 and 1002, the next starts at 1003.
    w.id = nextId_++;
    w.document = nextId_++;
    w.opener = Variant::objectRef(nextId_++);
    w.url = std::move(url);
    windows.push_back(std::move(w));
    return windows.back();
}

// Differs from a pop-up in two points, a menu bar and no opener. It still uses up three numbers,
// because addWindow assigns an opener first.
FakeBrowser::Window& FakeBrowser::addTab(Text url) {
    Window& w = addWindow(std::move(url));
    w.menuBar = true;
    w.opener = Variant::empty();
    return w;
}

template <class Match>
FakeBrowser::Window* FakeBrowser::find(Match match) {
    // The scanner walks the windows in order and asks about each several
    // times, so the search starts where the last one ended.
    const std::size_t n = windows.size();
    // With no windows the loop body never runs, so the modulo below cannot divide by zero.
    for (std::size_t k = 0; k < n; ++k) {
        // Wraps round so that each window is asked once: with three windows and a last hit at 2,
        // the order is 2, 0, 1. The modulo also brings lastHit_ back into range after windows were
        // removed. If two windows match, the answer depends on the last hit, so ids and documents
        // should be unique.
        const std::size_t i = (lastHit_ + k) % n;
        if (match(windows[i])) {
            lastHit_ = i;
            return &windows[i];
        }
    }
    return nullptr;
}

FakeBrowser::Window* FakeBrowser::byId(ObjectRef id) {
    return find([id](const Window& w) { return w.id == id; });
}

FakeBrowser::Window* FakeBrowser::byDocument(ObjectRef document) {
    // 0 stands for a null document; without this test it would match a window that has none.
    if (document == 0) return nullptr;
    return find([document](const Window& w) { return w.document == document; });
}

Result<ObjectRef> FakeBrowser::createShellWindows() {
    log([&] { return std::string("browser.create"); });
    ++createCalls;
    if (failsFor(failing, "create")) return Failure{kFailCode};
    return ObjectRef{1};
}

// There is one cursor for the whole fake, so a new enumeration restarts it for any earlier one.
// The returned reference is a fixed marker that next does not look at.
Result<ObjectRef> FakeBrowser::enumerate(ObjectRef /*shellWindows*/) {
    log([&] { return std::string("browser.enumerate"); });
    if (failsFor(failing, "enumerate")) return Failure{kFailCode};
    position_ = 0;
    started_ = false;
    ++openEnumerations;
    return ObjectRef{2};
}

// An empty optional marks the end of the windows, while a Failure means that the step itself
// broke.
Result<std::optional<ObjectRef>> FakeBrowser::next(ObjectRef /*enumeration*/) {
    if (!started_) {
        log([&] { return std::string("browser.first"); });
        // Set before the failure check, so the call after a failed first step counts as an
        // advance: it logs "browser.next" and moves on to the second window.
        started_ = true;
        if (failsFor(failing, "first")) return Failure{kFailCode};
        if (windows.empty()) return std::optional<ObjectRef>{};
        position_ = 0;
        return std::optional<ObjectRef>{windows[0].id};
    }
    log([&] { return std::string("browser.next"); });
    // The failure belongs to the window being left. position_ stays where it is, so a repeated
    // call fails at the same window.
    if (position_ < windows.size() && failsFor(windows[position_].failing, "next")) return Failure{kFailCode};
    ++position_;
    if (position_ >= windows.size()) return std::optional<ObjectRef>{};
    return std::optional<ObjectRef>{windows[position_].id};
}

void FakeBrowser::release(ObjectRef /*object*/) {
    log([&] { return std::string("browser.release"); });
    --openEnumerations;
}

// A window with a null document succeeds and returns 0; only an unknown window or a set failure
// gives Failure.
Result<ObjectRef> FakeBrowser::document(ObjectRef window) {
    log([&] { return std::string("browser.document " + std::to_string(window)); });
    Window* w = byId(window);
    if (!w || failsFor(w->failing, "document")) return Failure{kFailCode};
    return w->document;
}

Result<bool> FakeBrowser::isHtmlDocument(ObjectRef document) {
    log([&] { return std::string("browser.isHtml " + std::to_string(document)); });
    Window* w = byDocument(document);
    if (!w || failsFor(w->failing, "isHtml")) return Failure{kFailCode};
    return w->html;
}

Result<bool> FakeBrowser::menuBar(ObjectRef window) {
    log([&] { return std::string("browser.menuBar " + std::to_string(window)); });
    Window* w = byId(window);
    if (!w || failsFor(w->failing, "menuBar")) return Failure{kFailCode};
    return w->menuBar;
}

// Hands back the id of the window that owns the document, wrapped as an object, which is the form
// opener expects for its own lookup.
Result<Variant> FakeBrowser::parentWindow(const Variant& document) {
    log([&] { return std::string("browser.parentWindow"); });
    if (document.type != Variant::Type::Object || document.object == 0) return Failure{kFailCode};
    Window* w = byDocument(document.object);
    if (!w || failsFor(w->failing, "parentWindow")) return Failure{kFailCode};
    return Variant::objectRef(w->id);
}

Result<Variant> FakeBrowser::opener(const Variant& window) {
    log([&] { return std::string("browser.opener"); });
    Window* w = window.type == Variant::Type::Object ? byId(window.object) : nullptr;
    if (!w || failsFor(w->failing, "opener")) return Failure{kFailCode};
    return w->opener;
}

Result<SharedText> FakeBrowser::locationUrl(ObjectRef window) {
    log([&] { return std::string("browser.locationUrl " + std::to_string(window)); });
    Window* w = byId(window);
    if (!w || failsFor(w->failing, "locationUrl")) return Failure{kFailCode};
    // Counts successful reads only, so a test can see how often the address was really fetched.
    ++w->urlReads;
    return std::make_shared<const Text>(w->url);
}

Status FakeBrowser::quit(ObjectRef window) {
    log([&] { return std::string("browser.quit " + std::to_string(window)); });
    Window* w = byId(window);
    if (!w || failsFor(w->failing, "quit")) return Failure{kFailCode};
    ++w->quitCalls;
    return {};
}

// ---- Sound

Status FakeSound::beep(std::uint32_t frequencyHz, std::uint32_t durationMs) {
    log_.add("sound.beep " + std::to_string(frequencyHz) + " " + std::to_string(durationMs));
    // Counted before the failure check, so beeps includes attempts that failed.
    ++beeps;
    if (fails("sound.beep")) return Failure{kFailCode};
    return {};
}

// ---- INI profile

FakeIniProfile::File& FakeIniProfile::working(const Text& path) {
    // While an update group is open for the path, writes go to its pending copy; otherwise they go
    // straight to files, where a missing file is created empty.
    auto it = pending_.find(path);
    if (it != pending_.end()) return it->second;
    return files[path];
}

// Fills the buffer with lines that each end in NUL, plus one more NUL after the last, and returns
// the length without that final one. It reads files only, so writes in an open update group are
// not seen before the commit.
std::int32_t FakeIniProfile::getSection(const Text& section, Text& buffer, const Text& path) {
    log_.add("ini.getSection " + U8(section) + " " + U8(path));
    const auto size = static_cast<std::int32_t>(buffer.size());
    std::fill(buffer.begin(), buffer.end(), u'\0');
    // A cut result ends in two NULs, so a buffer of fewer than two characters has no room even for
    // those.
    if (fails("ini.getSection") || size < 2) return 0;
    auto fit = files.find(path);
    if (fit == files.end()) return 0;
    Text all;
    for (const Section& s : fit->second) {
        if (s.name != section) continue;
        for (const Line& l : s.lines) {
            all += l.bare ? l.key : l.key + u"=" + l.value;
            all.push_back(u'\0');
        }
        // Only the first section of that name is read.
        break;
    }
    if (all.empty()) return 0;
    // One line "a=1" makes four characters with its NUL and needs a buffer of five; the fifth is
    // already NUL from the fill above. A buffer of four takes only "a=" and two NULs, and the
    // answer is 2.
    if (static_cast<std::int32_t>(all.size()) + 1 <= size) {
        std::copy(all.begin(), all.end(), buffer.begin());
        return static_cast<std::int32_t>(all.size());
    }
    std::copy(all.begin(), all.begin() + (size - 2), buffer.begin());
    buffer[static_cast<std::size_t>(size - 2)] = u'\0';
    buffer[static_cast<std::size_t>(size - 1)] = u'\0';
    return size - 2;
}

// Replaces all lines of a section. No text deletes the section, while an empty text leaves it in
// place without lines. The lines are all parsed and checked before the file is touched, so a
// refusal changes nothing.
Status FakeIniProfile::writeSection(const Text& section, const std::optional<Text>& text, const Text& path) {
    log_.add("ini.writeSection " + U8(section) + (text ? " text" : " null"));
    if (fails("ini.writeSection")) return Failure{kFailCode};
    if (!IsIniSectionName(section)) return Failure{kRefusedCode};
    std::vector<Line> lines;
    for (std::size_t start = 0; text && start < text->size();) {
        std::size_t nul = text->find(u'\0', start);
        // The last line may come without its NUL.
        if (nul == Text::npos) nul = text->size();
        Text line = text->substr(start, nul - start);
        // An empty line is the double NUL that ends the list; anything after it is ignored.
        if (line.empty()) break;
        if (!IsIniSectionLine(line)) return Failure{kRefusedCode};
        auto eq = line.find(u'=');
        if (eq == Text::npos) {
            lines.push_back({line, {}, true});
        } else {
            // Split at the first equals sign, so "a=b=c" becomes key "a" with value "b=c".
            lines.push_back({line.substr(0, eq), line.substr(eq + 1), false});
        }
        start = nul + 1;
    }
    File& f = working(path);
    auto it = std::find_if(f.begin(), f.end(), [&](const Section& s) { return s.name == section; });
    if (!text) {
        if (it != f.end()) f.erase(it);
        return {};
    }
    if (it == f.end()) it = f.insert(f.end(), Section{section, {}});
    // An existing section keeps its place in the file; a new one was added at the end.
    it->lines = std::move(lines);
    return {};
}

Status FakeIniProfile::writeString(const Text& section, const Text& key, const Text& value, const Text& path) {
    log_.add("ini.writeString " + U8(section) + " " + U8(key) + "=" + U8(value));
    if (fails("ini.writeString")) return Failure{kFailCode};
    if (!IsIniSectionName(section) || !IsIniKey(key) || !IsIniValue(value, lineEnds)) return Failure{kRefusedCode};
    File& f = working(path);
    auto it = std::find_if(f.begin(), f.end(), [&](const Section& s) { return s.name == section; });
    if (it == f.end()) it = f.insert(f.end(), Section{section, {}});
    for (Line& l : it->lines) {
        // Keys are compared exactly, letter case included. A bare line with the same text is no
        // match, so a new line is added after it.
        if (!l.bare && l.key == key) {
            l.value = value;
            return {};
        }
    }
    it->lines.push_back({key, value, false});
    return {};
}

void FakeIniProfile::beginUpdate(const Text& path) {
    log_.add("ini.beginUpdate " + U8(path));
    auto it = files.find(path);
    // A file not yet on disk starts as an empty copy. Beginning again for the same path throws
    // away the pending writes and copies from disk once more.
    pending_[path] = it == files.end() ? File{} : it->second;
}

Status FakeIniProfile::commitUpdate(const Text& path) {
    log_.add("ini.commitUpdate " + U8(path));
    auto it = pending_.find(path);
    // A commit without an open group succeeds and does nothing.
    if (it == pending_.end()) return {};
    File f = std::move(it->second);
    // The group is closed before the failure check: a failed commit loses its writes, leaves files
    // as they were, and later writes go directly to disk.
    pending_.erase(it);
    if (fails("ini.commitUpdate")) return Failure{kFailCode};
    files[path] = std::move(f);
    return {};
}

std::string FakeIniProfile::render(const Text& path) const {
    std::string out;
    auto it = files.find(path);
    if (it == files.end()) return out;
    for (const Section& s : it->second) {
        out += "[" + U8(s.name) + "]\r\n";
        for (const Line& l : s.lines) out += (l.bare ? U8(l.key) : U8(l.key) + "=" + U8(l.value)) + "\r\n";
    }
    return out;
}

// ---- Shell

std::int32_t FakeShell::execute(WindowHandle owner, const Text& verb, const Text& file, int showCommand) {
    log_.add("shell.execute " + U8(verb) + " " + U8(file) + " " + std::to_string(showCommand));
    executed.push_back({owner, verb, file, showCommand});
    const ShellTarget target = ShellTargetOf(file);
    // The rule comes before the failure switch, so a refused target answers with its own code even
    // when the call is set to fail.
    if (target.kind == ShellTarget::Kind::Refused) return target.refusal;
    return fails("shell.execute") ? kShellFileNotFound : 42;
}

// ---- Notification icon

bool FakeNotifyIcon::shellNotifyIcon(std::uint32_t message, const NotifyIconData& data) {
    log_.add("tray.notify " + std::to_string(message));
    // Kept before the failure check, so records also holds the attempts that failed; iconShown
    // changes only on a successful add or delete.
    records.emplace_back(message, data);
    if (fails("tray.notify")) return false;
    if (message == kNimAdd) iconShown = true;
    if (message == kNimDelete) iconShown = false;
    return true;
}

// ---- Window procedures

std::vector<FakeWindowProcs::Message>* FakeWindowProcs::defaultProcLog = nullptr;

FakeWindowProcs::FakeWindowProcs(CallLog& log) : log_(log) {
    // DefaultProc is a plain function pointer with no object behind it, so it finds its record
    // through this static. The instance built last receives the messages.
    defaultProcLog = &reachedDefault;
}

FakeWindowProcs::~FakeWindowProcs() {
    // Cleared only while it still points here, so a newer instance keeps its record when an older
    // one goes.
    if (defaultProcLog == &reachedDefault) defaultProcLog = nullptr;
}

LResult FakeWindowProcs::DefaultProc(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam) {
    if (defaultProcLog) defaultProcLog->push_back({window, message, wParam, lParam});
    // Lets a test recognise the answer as coming from here: message 5 with lParam 7 gives 12.
    return static_cast<LResult>(message) + lParam;
}

WindowProc FakeWindowProcs::setWindowProc(WindowHandle window, WindowProc proc) {
    log_.add("windowProcs.set");
    if (fails("windowProcs.set")) return nullptr;
    auto it = installed.find(window);
    // A window with no procedure set yet reports DefaultProc as its previous one, which gives the
    // caller something to chain to. On failure the answer is null and the installed procedure
    // stays.
    WindowProc previous = it == installed.end() ? &DefaultProc : it->second;
    installed[window] = proc;
    return previous;
}

LResult FakeWindowProcs::callWindowProc(WindowProc proc, WindowHandle window, std::uint32_t message, WParam wParam,
                                        LParam lParam) {
    log_.add("windowProcs.call " + std::to_string(message));
    return proc ? proc(window, message, wParam, lParam) : 0;
}

// Leaves no log line of its own, so the log shows only the calls made by the procedures it runs.
LResult FakeWindowProcs::send(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam) {
    auto it = installed.find(window);
    WindowProc proc = it == installed.end() ? &DefaultProc : it->second;
    return proc(window, message, wParam, lParam);
}

// ---- Window lookup

Result<WindowHandle> FakeWindowLookup::findWindow(const Text& className, const Text& title) {
    log_.add("windows.find " + U8(className) + " " + U8(title));
    if (fails("windows.find")) return Failure{kFailCode};
    auto it = windows.find({className, title});
    // A window that is not there is a success holding kNoWindow; Failure is kept for a call that
    // broke. Class and title must both match exactly.
    return it == windows.end() ? kNoWindow : it->second;
}

Result<WindowHandle> FakeWindowLookup::getWindow(WindowHandle window, std::uint32_t relation) {
    log_.add("windows.get " + std::to_string(window) + " " + std::to_string(relation));
    if (fails("windows.get")) return Failure{kFailCode};
    // The relation is logged but does not affect the answer, which comes from above whichever one
    // is asked for.
    auto it = above.find(window);
    return it == above.end() ? kNoWindow : it->second;
}

Status FakeWindowLookup::openIcon(WindowHandle window) {
    log_.add("windows.openIcon " + std::to_string(window));
    if (fails("windows.openIcon")) return Failure{kFailCode};
    return {};
}

Status FakeWindowLookup::setForegroundWindow(WindowHandle window) {
    log_.add("windows.setForeground " + std::to_string(window));
    if (fails("windows.setForeground")) return Failure{kFailCode};
    return {};
}

// ---- Settings store

Text FakeSettingsStore::getSetting(const Text& appName, const Text& section, const Text& key,
                                   const Text& defaultValue) {
    log_.add("settings.get " + U8(section) + " " + U8(key));
    // A failed read looks just like a missing value: the caller gets the default either way.
    if (fails("settings.get")) return defaultValue;
    auto it = values.find({appName, section, key});
    return it == values.end() ? defaultValue : it->second;
}

Status FakeSettingsStore::saveSetting(const Text& appName, const Text& section, const Text& key, const Text& value) {
    log_.add("settings.save " + U8(section) + " " + U8(key) + "=" + U8(value));
    if (fails("settings.save")) return Failure{kFailCode};
    values[{appName, section, key}] = value;
    return {};
}

// ---- Registry

std::vector<FakeRegistry::Value>* FakeRegistry::valuesOf(RegKey key) {
    auto it = open.find(key);
    if (it == open.end()) return nullptr;
    auto k = keys.find(it->second);
    return k == keys.end() ? nullptr : &k->second;
}

std::int32_t FakeRegistry::openKey(RegKey root, const Text& subKey, std::uint32_t access, RegKey& key) {
    log_.add("registry.open " + U8(subKey) + " " + std::to_string(access));
    // Cleared first, so a failed open leaves 0 and not an old handle in the caller's variable.
    key = 0;
    if (fails("registry.open") || root != kHkeyCurrentUser) return 5;
    if (keys.find(subKey) == keys.end()) return kErrorFileNotFound;
    key = nextKey_++;
    open[key] = subKey;
    return kErrorSuccess;
}

std::int32_t FakeRegistry::createKey(RegKey root, const Text& subKey, RegKey& key) {
    log_.add("registry.create " + U8(subKey));
    key = 0;
    if (fails("registry.create") || root != kHkeyCurrentUser) return 5;
    // Creates the key only if it is missing; values already under it stay.
    keys[subKey];
    key = nextKey_++;
    open[key] = subKey;
    return kErrorSuccess;
}

std::int32_t FakeRegistry::closeKey(RegKey key) {
    log_.add("registry.close");
    // The number of handles erased decides the answer, so closing the same handle twice fails the
    // second time.
    return open.erase(key) ? kErrorSuccess : 6;
}

std::int32_t FakeRegistry::setValue(RegKey key, const Text& name, std::uint32_t type,
                                    const std::vector<std::uint8_t>& data) {
    log_.add("registry.set " + U8(name));
    auto* values = valuesOf(key);
    if (!values || fails("registry.set")) return 6;
    for (auto& v : *values) {
        if (v.name == name) {
            v.type = type;
            v.data = data;
            return kErrorSuccess;
        }
    }
    values->push_back({name, type, data});
    return kErrorSuccess;
}

std::int32_t FakeRegistry::deleteValue(RegKey key, const Text& name) {
    log_.add("registry.delete " + U8(name));
    auto* values = valuesOf(key);
    if (!values) return 6;
    // A handle that is not open has already answered 6 above; deleteRefusal applies only to a
    // delete that is set to fail.
    if (fails("registry.delete")) return deleteRefusal;
    auto it = std::find_if(values->begin(), values->end(), [&](const Value& v) { return v.name == name; });
    if (it == values->end()) return kErrorFileNotFound;
    // Later values move down by one, so a caller that deletes while enumerating must ask for the
    // same index again.
    values->erase(it);
    return kErrorSuccess;
}

std::int32_t FakeRegistry::enumValue(RegKey key, std::uint32_t index, Text& name, std::uint32_t& nameLength) {
    log_.add("registry.enum " + std::to_string(index));
    auto* values = valuesOf(key);
    if (!values || fails("registry.enum")) return 6;
    if (index >= values->size()) return kErrorNoMoreItems;
    const Text& n = (*values)[index].name;
    // On entry nameLength counts the closing NUL, on return it does not: a name of three
    // characters needs at least 4 and gives back 3. The caller must therefore restore the length
    // before each call.
    if (n.size() + 1 > nameLength) return kErrorMoreData;
    name = n;
    nameLength = static_cast<std::uint32_t>(n.size());
    return kErrorSuccess;
}

std::int32_t FakeRegistry::queryValue(RegKey key, const Text& name, std::uint32_t& type,
                                      std::vector<std::uint8_t>* data, std::uint32_t& size) {
    log_.add("registry.query " + U8(name));
    auto* values = valuesOf(key);
    if (!values || fails("registry.query")) return 6;
    for (const auto& v : *values) {
        if (v.name != name) continue;
        type = v.type;
        // Without a data buffer the call only reports type and size, so a caller can ask for the
        // size first and fetch afterwards.
        if (data) {
            if (size < v.data.size()) {
                // Reports the size needed, so the caller can enlarge its buffer and try again. The
                // type is already set, but data is left untouched.
                size = static_cast<std::uint32_t>(v.data.size());
                return kErrorMoreData;
            }
            data->assign(v.data.begin(), v.data.end());
        }
        size = static_cast<std::uint32_t>(v.data.size());
        return kErrorSuccess;
    }
    return kErrorFileNotFound;
}

}  // namespace tervalon::fake
