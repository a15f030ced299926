#pragma once
// In-memory ports. Every call is written to one shared log, so tests can see
// the order of calls across ports, and every call can be made to fail.

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ports.h"

namespace tervalon::fake {

struct CallLog {
    std::vector<std::string> calls;
    void add(std::string call) { calls.push_back(std::move(call)); }
    // Calls whose text starts with prefix, in order.
    std::vector<std::string> matching(const std::string& prefix) const;
    bool contains(const std::string& call) const;
    void clear() { calls.clear(); }
};

// The set of call names that are to fail; a name is the call's log prefix.
struct FailSwitch {
    std::set<std::string> failing;
    bool fails(const std::string& call) const { return failing.count(call) != 0; }
};

class FakeApplication : public Application, public FailSwitch {
public:
    explicit FakeApplication(CallLog& log) : log_(log) {}
    bool previousInstance() override;
    Result<Text> title() override;
    Status setTitle(const Text& title) override;
    int versionMajor() override { return 2; }
    int versionMinor() override { return 1; }
    Text path() override { return programDir; }
    Text exeName() override { return u"tervalon"; }
    Text executableExtension() override { return u""; }
    char16_t pathSeparator() override { return u'/'; }
    Text upperCase(const Text& text) override;
    std::string toAnsi(const Text& text) override;
    Text fromAnsi(std::string_view bytes) override;
    void end() override;

    bool anotherInstance = false;
    Text currentTitle = u"Tervalon";
    Text programDir = u"/opt/tervalon";
    bool ended = false;
    int upperCaseCalls = 0;
    std::size_t longestUpperCase = 0;  // the longest text mapped so far

private:
    CallLog& log_;
};

class FakeToolkit : public Toolkit, public FailSwitch {
public:
    explicit FakeToolkit(CallLog& log) : log_(log) {}
    void load(Form& form) override;
    void show(Form& form, ShowMode mode, Form* owner) override;
    void hide(Form& form) override;
    void unload(Form& form) override;
    void refresh(Control& control) override;
    void popupMenu(Form& form, MenuItem& menu, MenuItem* defaultItem) override;
    MsgBoxResult msgBox(const Text& prompt, MsgBoxStyle style, MsgBoxIcon icon, const Text& title) override;
    WindowHandle hwnd(Form& form) override;
    IconHandle iconHandle(Picture picture) override { return 100 + static_cast<IconHandle>(picture); }
    Text inputBox(const Text& prompt, const Text& title, const Text& defaultText) override;

    // What a modal show does while "open": by default nothing, after which
    // the form is closed with its close box if still loaded.
    std::function<void(Form&)> onModal;
    // The item chosen from a pop-up menu, by name; empty chooses nothing.
    std::string menuChoice;
    // Answers of the input box, in order; an empty queue answers Cancel.
    std::deque<Text> inputAnswers;
    MsgBoxResult msgBoxAnswer = MsgBoxResult::Ok;

    struct Box {
        Text prompt;
        Text title;
    };
    std::vector<Box> msgBoxes;
    std::vector<Box> inputBoxes;
    std::set<const Form*> loadedForms;

private:
    CallLog& log_;
    std::map<const Form*, WindowHandle> handles_;
    WindowHandle nextHandle_ = 0x1000;
};

class FakeBrowser : public BrowserAutomation {
public:
    explicit FakeBrowser(CallLog& log) : log_(log) {}

    struct Window {
        ObjectRef id = 0;
        ObjectRef document = 0;  // 0: a null document
        bool html = true;
        bool menuBar = false;
        Variant opener = Variant::objectRef(1);
        Text url;
        // Calls that fail for this window: "document", "isHtml", "menuBar",
        // "parentWindow", "opener", "locationUrl", "quit", and "next" (the
        // advance from this window to the one after it).
        std::set<std::string> failing;
        int quitCalls = 0;
        int urlReads = 0;
    };

    // Adds a window that is a pop-up by default; returns it for tuning.
    Window& addWindow(Text url);
    Window& addPopup(Text url) { return addWindow(std::move(url)); }
    Window& addTab(Text url);
    std::deque<Window> windows;  // references stay valid as windows are added
    bool closeOnQuit = false;    // a quit removes the window from the collection
    // Collection-wide failures: "create", "enumerate", "first".
    std::set<std::string> failing;
    bool logCalls = true;

    Result<ObjectRef> createShellWindows() override;
    Result<ObjectRef> enumerate(ObjectRef shellWindows) override;
    Result<std::optional<ObjectRef>> next(ObjectRef enumeration) override;
    void release(ObjectRef object) override;
    Result<ObjectRef> document(ObjectRef window) override;
    Result<bool> isHtmlDocument(ObjectRef document) override;
    Result<bool> menuBar(ObjectRef window) override;
    Result<Variant> parentWindow(const Variant& document) override;
    Result<Variant> opener(const Variant& window) override;
    Result<SharedText> locationUrl(ObjectRef window) override;
    Status quit(ObjectRef window) override;
    void setPageReadyHandler(std::function<void()> handler) override { pageReady = std::move(handler); }
    // What the program gave to be told of pages ready between scans.
    std::function<void()> pageReady;

    Window* byId(ObjectRef id);
    Window* byDocument(ObjectRef document);
    int createCalls = 0;
    int openEnumerations = 0;

private:
    // The call text is built only when calls are logged.
    template <class MakeCall>
    void log(MakeCall&& make) {
        if (logCalls) log_.add(make());
    }
    static bool failsFor(const std::set<std::string>& failing, const char* call) {
        return !failing.empty() && failing.count(call) != 0;
    }
    template <class Match>
    Window* find(Match match);
    std::size_t lastHit_ = 0;
    CallLog& log_;
    ObjectRef nextId_ = 1000;
    std::size_t position_ = 0;
    bool started_ = false;
};

class FakeSound : public Sound, public FailSwitch {
public:
    explicit FakeSound(CallLog& log) : log_(log) {}
    Status beep(std::uint32_t frequencyHz, std::uint32_t durationMs) override;
    int beeps = 0;

private:
    CallLog& log_;
};

// INI files kept in memory with the profile functions' rules: writes refuse
// what the port's rule refuses. Writes inside an update group reach "disk"
// (files) only at commit.
class FakeIniProfile : public IniProfile, public FailSwitch {
public:
    explicit FakeIniProfile(CallLog& log) : log_(log) {}
    std::int32_t getSection(const Text& section, Text& buffer, const Text& path) override;
    Status writeSection(const Text& section, const std::optional<Text>& text, const Text& path) override;
    Status writeString(const Text& section, const Text& key, const Text& value, const Text& path) override;
    void beginUpdate(const Text& path) override;
    Status commitUpdate(const Text& path) override;

    struct Line {
        Text key;
        Text value;
        bool bare = false;  // a line without "="
    };
    struct Section {
        Text name;
        std::vector<Line> lines;
    };
    using File = std::vector<Section>;
    std::map<Text, File> files;  // what is on disk
    // Where the files' lines end, which decides whether a value may hold a CR.
    IniLineEnds lineEnds = IniLineEnds::AtCarriageReturnOrLineFeed;
    // The file as text with CR LF line ends, as the real layer would write it.
    std::string render(const Text& path) const;

private:
    File& working(const Text& path);
    CallLog& log_;
    std::map<Text, File> pending_;
};

// Every call is kept; what the port's rule refuses answers as refused.
class FakeShell : public Shell, public FailSwitch {
public:
    explicit FakeShell(CallLog& log) : log_(log) {}
    std::int32_t execute(WindowHandle owner, const Text& verb, const Text& file, int showCommand) override;
    struct Call {
        WindowHandle owner;
        Text verb;
        Text file;
        int show;
    };
    std::vector<Call> executed;

private:
    CallLog& log_;
};

class FakeNotifyIcon : public NotifyIcon, public FailSwitch {
public:
    explicit FakeNotifyIcon(CallLog& log) : log_(log) {}
    bool shellNotifyIcon(std::uint32_t message, const NotifyIconData& data) override;
    std::vector<std::pair<std::uint32_t, NotifyIconData>> records;
    bool iconShown = false;

private:
    CallLog& log_;
};

class FakeWindowProcs : public WindowProcedures, public FailSwitch {
public:
    explicit FakeWindowProcs(CallLog& log);
    ~FakeWindowProcs() override;
    WindowProc setWindowProc(WindowHandle window, WindowProc proc) override;
    LResult callWindowProc(WindowProc proc, WindowHandle window, std::uint32_t message, WParam wParam,
                           LParam lParam) override;
    // Sends a message to a window through its installed procedure.
    LResult send(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);

    // The window's own procedure: records each message it gets and answers
    // with message + lParam.
    static LResult DefaultProc(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);
    struct Message {
        WindowHandle window;
        std::uint32_t message;
        WParam wParam;
        LParam lParam;
    };
    static std::vector<Message>* defaultProcLog;
    std::vector<Message> reachedDefault;
    std::map<WindowHandle, WindowProc> installed;

private:
    CallLog& log_;
};

class FakeWindowLookup : public WindowLookup, public FailSwitch {
public:
    explicit FakeWindowLookup(CallLog& log) : log_(log) {}
    Result<WindowHandle> findWindow(const Text& className, const Text& title) override;
    Result<WindowHandle> getWindow(WindowHandle window, std::uint32_t relation) override;
    Status openIcon(WindowHandle window) override;
    Status setForegroundWindow(WindowHandle window) override;

    std::map<std::pair<Text, Text>, WindowHandle> windows;  // (class, title) -> handle
    std::map<WindowHandle, WindowHandle> above;             // window -> the one above it

private:
    CallLog& log_;
};

class FakeSettingsStore : public SettingsStore, public FailSwitch {
public:
    explicit FakeSettingsStore(CallLog& log) : log_(log) {}
    Text getSetting(const Text& appName, const Text& section, const Text& key, const Text& defaultValue) override;
    Status saveSetting(const Text& appName, const Text& section, const Text& key, const Text& value) override;
    std::map<std::tuple<Text, Text, Text>, Text> values;

private:
    CallLog& log_;
};

class FakeRegistry : public Registry, public FailSwitch {
public:
    explicit FakeRegistry(CallLog& log) : log_(log) {}
    std::int32_t openKey(RegKey root, const Text& subKey, std::uint32_t access, RegKey& key) override;
    std::int32_t createKey(RegKey root, const Text& subKey, RegKey& key) override;
    std::int32_t closeKey(RegKey key) override;
    std::int32_t setValue(RegKey key, const Text& name, std::uint32_t type,
                          const std::vector<std::uint8_t>& data) override;
    std::int32_t deleteValue(RegKey key, const Text& name) override;
    std::int32_t enumValue(RegKey key, std::uint32_t index, Text& name, std::uint32_t& nameLength) override;
    std::int32_t queryValue(RegKey key, const Text& name, std::uint32_t& type, std::vector<std::uint8_t>* data,
                            std::uint32_t& size) override;

    struct Value {
        Text name;
        std::uint32_t type;
        std::vector<std::uint8_t> data;
    };
    // Keys by path under the current user; values in order of creation.
    std::map<Text, std::vector<Value>> keys;
    std::map<RegKey, Text> open;
    // What a failing delete answers.
    std::int32_t deleteRefusal = 6;

private:
    std::vector<Value>* valuesOf(RegKey key);
    CallLog& log_;
    RegKey nextKey_ = 0x100;
};

// Counts blocks so a test can see that every one was freed; can refuse the
// n-th allocation.
class FakeMemory : public LocalMemory {
public:
    void* localAlloc(std::uint32_t size) override;
    void localFree(void* block) override;
    int allocations = 0;
    int failAllocation = 0;  // 1-based allocation number to refuse; 0 for none
    std::set<void*> live;
};

class FakeUrlCache : public UrlCache {
public:
    struct Entry {
        std::string url;
        std::uint32_t type = kNormalCacheEntry;
    };
    std::vector<Entry> entries;
    // Calls to fail, by name and the 1-based number of that call:
    // "probeFirst", "fetchFirst", "probeNext", "fetchNext".
    std::map<std::string, int> failAt;
    std::vector<std::string> deleted;
    int openHandles = 0;
    // What the end of a run of deletes reports as left in place.
    std::vector<CacheEntryLeft> leftAtEnd;

    CacheEnumHandle findFirst(void* block, std::uint32_t& size) override;
    bool findNext(CacheEnumHandle handle, void* block, std::uint32_t& size) override;
    void findClose(CacheEnumHandle handle) override;
    bool deleteEntry(const std::string& url) override;
    std::uint32_t lastError() override { return lastError_; }
    void beginDeletes() override { deleted.push_back("<begin>"); }
    std::vector<CacheEntryLeft> endDeletes() override {
        deleted.push_back("<end>");
        return leftAtEnd;
    }

    static std::uint32_t SizeOf(const Entry& e);

private:
    bool fails(const std::string& call);
    bool fill(const Entry& e, void* block, std::uint32_t& size);
    std::map<std::string, int> calls_;
    std::size_t position_ = 0;
    std::uint32_t lastError_ = 0;
};

class FakeHistoryStore : public UrlHistoryStore {
public:
    struct Record {
        std::optional<Text> url;
        std::optional<Text> title;
        FileTime lastVisited, lastUpdated, expires;
        std::uint32_t flags = 0;
    };
    std::vector<Record> records;
    // Calls to fail with the given code: "create", "enumUrls", "setFilter",
    // "next" (at the 1-based number failNextAt), "addUrl", "deleteUrl", "clearHistory".
    std::map<std::string, HResult> failing;
    // The places a failed call names as left as they were.
    std::vector<HistoryPlaceLeft> placesLeft;
    int failNextAt = 0;
    int allocatedTexts = 0;
    int freedTexts = 0;
    std::vector<std::string> calls;

    HResult create(std::unique_ptr<UrlHistoryStg>& store) override;
    void taskMemFree(void* memory) override;
    bool fileTimeToLocalFileTime(const FileTime& utc, FileTime& local) override;
    bool fileTimeToSystemTime(const FileTime& time, SystemTime& out) override;
    bool systemTimeToVariantTime(const SystemTime& time, double& out) override;

    char16_t* allocate(const Text& text);
    std::set<void*> live;
    bool failCalendar = false;
};

// All ports, wired to one log.
struct FakePorts {
    CallLog log;
    FakeApplication app{log};
    FakeToolkit toolkit{log};
    FakeBrowser browser{log};
    FakeSound sound{log};
    FakeIniProfile ini{log};
    FakeShell shell{log};
    FakeNotifyIcon notifyIcon{log};
    FakeWindowProcs windowProcs{log};
    FakeWindowLookup windowLookup{log};
    FakeSettingsStore settings{log};
    FakeRegistry registry{log};
    FakeUrlCache urlCache;
    FakeMemory memory;
    FakeHistoryStore history;
    Ports ports{app,         toolkit,      browser,  sound,    ini,      shell,  notifyIcon,
                windowProcs, windowLookup, settings, registry, urlCache, memory, history};
};

}  // namespace tervalon::fake
