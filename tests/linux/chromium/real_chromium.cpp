/*
 * Runs a headless Chromium as a child process and drives it over a single DevTools connection. The
 * constructor forks the browser, waits for its endpoint to appear in the user-data directory and
 * connects; the connection is stored only once it has opened, so its presence doubles as the sign
 * of a successful start. The page helpers use that connection without checking it, so they need
 * started() to be true and cannot be called after kill(). describe() does check, so it can report
 * on a lost browser.
 */
#include "real_chromium.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <thread>

namespace tervalon::linux_layer::testing {

RealChromium::RealChromium(const std::filesystem::path& userDataDir) : dir_(userDataDir) {
    std::filesystem::create_directories(dir_);
    // A killed browser leaves its file behind; wait for the new one's.
    std::filesystem::remove(dir_ / "DevToolsActivePort");
    const std::string dirArg = "--user-data-dir=" + dir_.string();
    // Port 0 lets the browser pick a free port, which it writes to DevToolsActivePort in dir_,
    // where the wait below looks.
    std::vector<std::string> args = {kChromiumPath,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--remote-debugging-port=0",
                                     dirArg,
                                     "--disable-popup-blocking",
                                     "about:blank"};
    pid_ = ::fork();
    if (pid_ == 0) {
        // The child gives up its output and leads a process group of its own, so that kill() can
        // reach the browser's helper processes through the group.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::setpgid(0, 0);
        // The pointers refer to the strings in args, which stay alive until execv replaces the
        // process image. If that fails, _exit ends the child without running the parent's exit
        // handlers.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(kChromiumPath, argv.data());
        ::_exit(127);
    }
    std::optional<DevToolsEndpoint> endpoint;
    // On a timeout driver_ stays null but pid_ is set, so the destructor still ends the child.
    if (!Eventually([&] { return (endpoint = ChromiumBrowsers::endpoint(dir_)).has_value(); })) return;
    auto driver = std::make_unique<CdpConnection>(std::chrono::seconds(5));
    if (driver->open(*endpoint, SteadyClock::now() + std::chrono::seconds(5))) driver_ = std::move(driver);
}

RealChromium::~RealChromium() {
    kill();
}

void RealChromium::kill() {
    driver_.reset();
    // Makes a second call do nothing, as when the destructor follows an explicit kill(). A pid of
    // -1 must not get past here: signalling it would hit every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string RealChromium::createTarget(const std::string& url) {
    auto r = driver_->call("Target.createTarget", QJsonObject{{"url", QString::fromStdString(url)}});
    return r ? r->value("targetId").toString().toStdString() : std::string();
}

std::optional<QJsonObject> RealChromium::evaluate(const std::string& targetId, const std::string& expression) {
    // With flatten, the session shares this connection and its messages are told apart by
    // sessionId.
    auto attached = driver_->call("Target.attachToTarget",
                                  QJsonObject{{"targetId", QString::fromStdString(targetId)}, {"flatten", true}});
    if (!attached) return std::nullopt;
    const QString session = attached->value("sessionId").toString();
    auto r = driver_->call("Runtime.evaluate",
                           QJsonObject{{"expression", QString::fromStdString(expression)}, {"returnByValue", true}},
                           session);
    (void)driver_->call("Target.detachFromTarget", QJsonObject{{"sessionId", session}});
    return r;
}

std::vector<TargetSeen> RealChromium::pages() {
    std::vector<TargetSeen> seen;
    auto r = driver_->call("Target.getTargets");
    if (!r) return seen;
    for (const auto& v : r->value("targetInfos").toArray()) {
        const QJsonObject o = v.toObject();
        if (o.value("type").toString() != "page") continue;
        seen.push_back({o.value("targetId").toString().toStdString(), o.value("type").toString().toStdString(),
                        o.value("url").toString().toStdString(), o.value("openerId").toString().toStdString()});
    }
    return seen;
}

bool RealChromium::loaded(const std::string& targetId) {
    // A new target holds the blank first document, complete at once, until
    // its own address commits.
    auto r = evaluate(targetId, "document.readyState === 'complete' && location.protocol !== 'about:'");
    return r && r->value("result").toObject().value("value").toBool();
}

bool RealChromium::openFrom(const std::string& targetId, const std::string& url, const std::string& features) {
    // The trailing "true" gives the script a plain value to return in place of a window object.
    // Both strings land inside single quotes, so they must not contain one.
    return evaluate(targetId, "window.open('" + url + "', '', '" + features + "'), true").has_value();
}

std::string RealChromium::describe() {
    if (!driver_ || !driver_->isOpen()) return "the DevTools connection is gone";
    std::string text = "the browser's pages:";
    for (const auto& p : pages()) text += " " + (p.url.empty() ? std::string("(no address)") : p.url);
    return text;
}

std::optional<TargetSeen> RealChromium::findPage(const std::string& url) {
    // The match is exact, so url has to be spelled as the browser reports it, for instance with
    // the slash it adds after a bare host.
    for (auto& p : pages())
        if (p.url == url) return p;
    return std::nullopt;
}

std::optional<std::int64_t> RealChromium::windowOf(const std::string& targetId) {
    auto r = driver_->call("Browser.getWindowForTarget", QJsonObject{{"targetId", QString::fromStdString(targetId)}});
    if (!r) return std::nullopt;
    return r->value("windowId").toInteger();
}

}  // namespace tervalon::linux_layer::testing
