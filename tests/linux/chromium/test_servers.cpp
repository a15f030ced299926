/*
 * Provides the loopback peers the tests talk to: an imitation DevTools endpoint, a peer that turns
 * on its client after a valid start, and a small HTTP server. Each runs on its own thread, which
 * waits in short polls and rechecks a stop flag, so a destructor can set the flag and join. The
 * two WebSocket peers share the handshake and frame helpers. FakeDevTools also shares its pages,
 * logs and client socket with the test's thread under one mutex, so a page change and its event
 * form one step and messages never interleave.
 */
#include "test_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace tervalon::linux_layer::testing {

Listener::Listener(const std::string& address, int port) {
    // Close-on-exec keeps the socket out of a browser the test starts; an inherited copy would
    // hold the port open after this object is gone.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0)
        throw std::runtime_error("cannot listen on " + address);
    // With port 0 the system chose the port during bind, and getsockname is how it becomes known.
    socklen_t length = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
}

Listener::~Listener() {
    ::close(fd_);
}

int Listener::accept(int ms) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout and a poll error both end as -1, so callers simply try again.
    if (::poll(&p, 1, ms) <= 0) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

bool Eventually(const std::function<bool()>& check) {
    for (int i = 0; i < 200; ++i) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // 200 rounds of 50 ms make the ten seconds, plus the time check itself takes. This last call
    // catches a condition that came true during the final sleep.
    return check();
}

void WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE could end
        // the whole test process. The error stops the loop without being reported.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

namespace {

// Reads the HTTP head of a request; empty when the peer went away.
std::string ReadHead(int fd, std::string& rest) {
    // One recv may stop inside the head or run past it, so the search covers everything collected
    // so far, and bytes after the blank line go to rest. Each wait for more lasts at most two
    // seconds.
    std::string data;
    for (;;) {
        const auto end = data.find("\r\n\r\n");
        if (end != std::string::npos) {
            rest = data.substr(end + 4);
            return data.substr(0, end + 4);
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) return {};
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string HeaderValue(const std::string& head, const std::string& name) {
    // Matches the name in this exact case, followed by a colon and one space. For
    // "Sec-WebSocket-Key: abc" at offset 0, the name has 17 characters, so the value starts at 19
    // and runs to the line's end.
    const auto at = head.find(name + ": ");
    if (at == std::string::npos) return {};
    const auto start = at + name.size() + 2;
    return head.substr(start, head.find("\r\n", start) - start);
}

}  // namespace

std::string ServerFrame(ws::Opcode opcode, std::string_view payload, bool fin, const ws::MaskKey* mask) {
    // The top bit marks the final fragment and the low four bits hold the opcode: a whole text
    // frame starts with 0x81.
    std::string frame(1, static_cast<char>((fin ? 0x80 : 0) | static_cast<int>(opcode)));
    const int maskBit = mask ? 0x80 : 0;
    const std::size_t n = payload.size();
    // The length takes the shortest of three forms. 125 fits in the second byte; 300 becomes 126
    // followed by the bytes 1 and 44; anything above 65535 becomes 127 followed by eight bytes,
    // highest first.
    if (n <= 125) {
        frame += static_cast<char>(maskBit | static_cast<int>(n));
    } else if (n <= 65535) {
        frame += static_cast<char>(maskBit | 126);
        frame += static_cast<char>(n / 256);
        frame += static_cast<char>(n % 256);
    } else {
        frame += static_cast<char>(maskBit | 127);
        for (int byte = 7; byte >= 0; --byte)
            frame += static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * byte)) & 0xff);
    }
    std::string body(payload);
    if (mask) {
        frame.append(reinterpret_cast<const char*>(mask->data()), 4);
        // The mask repeats every four bytes, and applying the same XOR again restores the payload.
        for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(body[i] ^ (*mask)[i % 4]);
    }
    return frame + body;
}

std::optional<ws::Frame> ClientFrameReader::next() {
    // Nothing is removed from data_ until a whole frame is there, so an early return for lack of
    // bytes can be retried after the next feed(). A broken stream stays broken.
    if (broken_ || data_.size() < 2) return std::nullopt;
    // The cast matters where char is signed: 0x81 would otherwise read as -127 and spoil the
    // length arithmetic.
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(data_[i]); };
    if ((at(1) & 0x80) == 0) {  // a client must mask every frame
        broken_ = true;
        return std::nullopt;
    }
    // A second byte of 0x85 means masked with a length of 5, so the frame takes 2 + 4 + 5 = 11
    // bytes. The values 126 and 127 announce a longer length field instead.
    std::size_t length = at(1) & 0x7f;
    std::size_t header = 2;
    if (length == 126) {
        if (data_.size() < 4) return std::nullopt;
        length = at(2) * 256u + at(3);
        header = 4;
    } else if (length == 127) {
        if (data_.size() < 10) return std::nullopt;
        length = 0;
        for (std::size_t i = 2; i < 10; ++i) length = length * 256 + at(i);
        header = 10;
    }
    if (data_.size() < header + 4 + length) return std::nullopt;
    ws::Frame frame;
    frame.fin = (at(0) & 0x80) != 0;
    frame.opcode = static_cast<ws::Opcode>(at(0) & 0x0f);
    frame.payload = data_.substr(header + 4, length);
    for (std::size_t i = 0; i < length; ++i)
        frame.payload[i] = static_cast<char>(frame.payload[i] ^ data_[header + i % 4]);
    // Removes just this frame; any that arrived with it wait for the next call.
    data_.erase(0, header + 4 + length);
    return frame;
}

std::optional<std::string> AnswerHandshake(int fd, bool wrongAccept) {
    std::string rest;
    const std::string head = ReadHead(fd, rest);
    if (head.empty()) return std::nullopt;
    // The accept value is the Base64 form of a SHA-1 over the client's key and the protocol's
    // fixed GUID. Hashing another text yields a well-formed value that does not match the key
    // sent.
    const std::string key = wrongAccept ? "not the key" : HeaderValue(head, "Sec-WebSocket-Key");
    const QByteArray accept =
        QCryptographicHash::hash(QByteArray::fromStdString(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
                                 QCryptographicHash::Sha1)
            .toBase64();
    WriteAll(fd,
             "HTTP/1.1 101 WebSocket Protocol Handshake\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Accept: " +
                 accept.toStdString() + "\r\n\r\n");
    // The client's first frame may have arrived together with its request, so callers must feed
    // these bytes to their reader before polling the socket.
    return rest;
}

FakeDevTools::FakeDevTools(Mode mode, const std::string& address, int port) : mode_(mode), listener_(address, port) {
    // Started only once every member exists.
    thread_ = std::thread([this] { run(); });
}

FakeDevTools::~FakeDevTools() {
    stop_ = true;
    thread_.join();
}

void FakeDevTools::advertise(const std::filesystem::path& dir, const std::string& secondLine) const {
    std::filesystem::create_directories(dir);
    // Port on the first line, the path of the browser's WebSocket on the second, as Chromium
    // writes it.
    std::ofstream(dir / "DevToolsActivePort")
        << port() << "\n"
        << (secondLine.empty() ? "/devtools/browser/fake-browser" : secondLine) << "\n";
}

void FakeDevTools::run() {
    while (!stop_) {
        const int fd = listener_.accept(20);
        if (fd < 0) continue;
        // Counted before the handshake, so failed handshakes are included. Clients are served one
        // at a time; another waits in the listen queue until serve() returns.
        ++accepted_;
        serve(fd);
        ::close(fd);
    }
}

void FakeDevTools::serve(int fd) {
    const auto rest = AnswerHandshake(fd, mode_ == Mode::BadAccept);
    if (!rest) return;
    {
        std::lock_guard lock(mutex_);
        client_ = fd;
        // Clears a drop asked for earlier, which would otherwise end this new connection at once.
        drop_ = false;
    }
    ClientFrameReader decoder;
    decoder.feed(*rest);
    while (!stop_) {
        // Drains every whole frame before polling, because poll() cannot report bytes the decoder
        // already holds.
        while (auto frame = decoder.next()) {
            {
                std::lock_guard lock(mutex_);
                frames_.push_back(*frame);
            }
            if (frame->opcode == ws::Opcode::Close) {
                std::lock_guard lock(mutex_);
                // Each way out after the handshake resets client_ before run() closes the
                // descriptor, so that no event is written to a closed or reused one.
                client_ = -1;
                discovering_ = false;
                return;
            }
            if (frame->opcode != ws::Opcode::Text) continue;
            const QJsonObject request = QJsonDocument::fromJson(QByteArray::fromStdString(frame->payload)).object();
            std::lock_guard lock(mutex_);
            methods_.push_back(request.value("method").toString().toStdString());
            // The hook runs with mutex_ held, so it must not call methods that take the lock, such
            // as addPage() or methods(); it would deadlock. The method name is already logged,
            // whoever answers.
            if (hook_ && hook_(fd, request)) continue;
            if (mode_ == Mode::Answer) handle(fd, request);
        }
        {
            std::lock_guard lock(mutex_);
            if (drop_ || decoder.broken()) {
                client_ = -1;
                discovering_ = false;
                return;
            }
        }
        pollfd p{fd, POLLIN, 0};
        // The short wait bounds how long a stop or a requested drop goes unnoticed on a quiet
        // connection.
        if (::poll(&p, 1, 10) <= 0) continue;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        decoder.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    std::lock_guard lock(mutex_);
    client_ = -1;
    discovering_ = false;
}

void FakeDevTools::send(int fd, const QJsonObject& message) {
    // The caller holds mutex_, which keeps messages from the two threads from mixing on the
    // socket.
    const QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
    WriteAll(fd, ServerFrame(ws::Opcode::Text, bytes.toStdString()));
}

void FakeDevTools::sendEvent(const std::string& method, const QJsonObject& params) {
    // An event before discovery is dropped without loss: the page list is already changed, and
    // enabling discovery announces what it then holds.
    if (client_ < 0 || !discovering_) return;
    send(client_, QJsonObject{{"method", QString::fromStdString(method)}, {"params", params}});
}

QJsonObject FakeDevTools::info(const FakePage& page) const {
    QJsonObject o{{"targetId", QString::fromStdString(page.id)},
                  {"type", QString::fromStdString(page.type)},
                  {"url", QString::fromStdString(page.url)},
                  {"title", ""},
                  {"attached", false}};
    if (!page.openerId.empty()) o.insert("openerId", QString::fromStdString(page.openerId));
    return o;
}

void FakeDevTools::handle(int fd, const QJsonObject& request) {
    const QString method = request.value("method").toString();
    const QJsonObject params = request.value("params").toObject();
    QJsonObject reply{{"id", request.value("id")}};
    if (request.contains("sessionId")) reply.insert("sessionId", request.value("sessionId"));
    const auto pageById = [&](const QString& id) -> FakePage* {
        for (auto& p : pages_)
            if (p.id == id.toStdString()) return &p;
        return nullptr;
    };
    QJsonObject result;
    bool ok = true;
    if (method == "Target.setDiscoverTargets") {
        // Existing pages are announced ahead of the reply, so a client that has the reply has
        // already been sent them all.
        discovering_ = true;
        for (const auto& p : pages_)
            send(fd, QJsonObject{{"method", "Target.targetCreated"}, {"params", QJsonObject{{"targetInfo", info(p)}}}});
    } else if (method == "Browser.getWindowForTarget") {
        const FakePage* p = pageById(params.value("targetId").toString());
        ok = p != nullptr;
        if (p) result = QJsonObject{{"windowId", p->windowId}, {"bounds", QJsonObject{}}};
    } else if (method == "Target.attachToTarget") {
        ok = pageById(params.value("targetId").toString()) != nullptr;
        // The session id carries the page's id: "session-p1" stands for page "p1", and
        // Runtime.evaluate below gets it back by dropping the first 8 characters.
        result = QJsonObject{{"sessionId", "session-" + params.value("targetId").toString()}};
    } else if (method == "Runtime.evaluate") {
        const FakePage* p = pageById(request.value("sessionId").toString().mid(8));
        ok = p != nullptr;
        // The expression is not run; any evaluation yields the page's content type and address as
        // a two-element array.
        if (p)
            result = QJsonObject{
                {"result",
                 QJsonObject{
                     {"type", "object"},
                     {"value", QJsonArray{QString::fromStdString(p->contentType),
                                          QString::fromStdString(p->documentUrl.empty() ? p->url : p->documentUrl)}}}}};
    } else if (method == "Target.closeTarget") {
        const std::string id = params.value("targetId").toString().toStdString();
        // Recorded before the lookup, so closedTargets() also shows requests for pages that do not
        // exist.
        closed_.push_back(id);
        ok = pageById(QString::fromStdString(id)) != nullptr;
        if (ok) {
            std::erase_if(pages_, [&](const FakePage& p) { return p.id == id; });
            sendEvent("Target.targetDestroyed", QJsonObject{{"targetId", QString::fromStdString(id)}});
            result = QJsonObject{{"success", true}};
        }
    } else {
        // An unknown method gets the same error as an unknown target.
        ok = false;
    }
    if (ok) {
        reply.insert("result", result);
    } else {
        reply.insert("error", QJsonObject{{"code", -32000}, {"message", "no such target"}});
    }
    send(fd, reply);
    // Looked up afresh because closeTarget may have erased the page. The new address follows the
    // reply, and the exchange empties laterUrl, so it happens once. Only requests with a targetId
    // in their params count, so Runtime.evaluate does not trigger it.
    if (FakePage* p = pageById(params.value("targetId").toString()); p && !p->laterUrl.empty())
        moveTo(*p, std::exchange(p->laterUrl, {}));
}

void FakeDevTools::addPage(FakePage page) {
    // Adding and announcing under one lock means that a discovery request sees the page either in
    // the list or as a later event, not twice.
    std::lock_guard lock(mutex_);
    pages_.push_back(page);
    sendEvent("Target.targetCreated", QJsonObject{{"targetInfo", info(page)}});
}

void FakeDevTools::setUrl(const std::string& id, const std::string& url) {
    std::lock_guard lock(mutex_);
    for (auto& p : pages_) {
        if (p.id == id) moveTo(p, url);
    }
}

void FakeDevTools::moveTo(FakePage& page, const std::string& url) {
    page.url = url;
    sendEvent("Target.targetInfoChanged", QJsonObject{{"targetInfo", info(page)}});
}

void FakeDevTools::removePage(const std::string& id) {
    std::lock_guard lock(mutex_);
    std::erase_if(pages_, [&](const FakePage& p) { return p.id == id; });
    // Sent even when no page had this id.
    sendEvent("Target.targetDestroyed", QJsonObject{{"targetId", QString::fromStdString(id)}});
}

void FakeDevTools::setRawHook(RawHook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void FakeDevTools::dropConnection() {
    std::lock_guard lock(mutex_);
    drop_ = true;
    // Shuts the socket down but leaves closing to the serving thread, which owns the descriptor;
    // the shutdown also wakes its poll.
    if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
}

std::vector<std::string> FakeDevTools::methods() const {
    // Returns a copy made under the lock, so the test can walk through it while the server keeps
    // logging.
    std::lock_guard lock(mutex_);
    return methods_;
}

std::vector<ws::Frame> FakeDevTools::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::vector<std::string> FakeDevTools::closedTargets() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

HostilePeer::HostilePeer(Attack attack) : attack_(std::move(attack)) {
    thread_ = std::thread([this] { run(); });
}

HostilePeer::~HostilePeer() {
    // The attack runs on the thread joined here, so a long one must use write() or watch
    // stopping(), or the join would not return.
    stop_ = true;
    thread_.join();
}

void HostilePeer::advertise(const std::filesystem::path& dir) const {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "DevToolsActivePort") << port() << "\n/devtools/browser/hostile\n";
}

bool HostilePeer::write(int fd, std::string_view bytes) {
    // Polling in 50 ms steps with non-blocking sends lets a stop get through even when the client
    // has ceased reading and the buffers are full. A stop also ends the loop early, so true does
    // not mean that all bytes went out.
    while (!bytes.empty() && !stop_ && !gone_) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            sent_ += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            gone_ = true;
        }
    }
    return !gone_;
}

void HostilePeer::run() {
    int fd = -1;
    while (!stop_ && fd < 0) fd = listener_.accept(20);
    if (fd < 0) return;
    // The layer's first request is its call for the targets; its answer makes
    // the connection count as a browser's.
    auto rest = AnswerHandshake(fd);
    ClientFrameReader reader;
    if (rest) reader.feed(*rest);
    std::optional<ws::Frame> first;
    // Tries the reader before the socket, since the first frame may already have come with the
    // handshake.
    while (rest && !stop_ && !(first = reader.next()) && !reader.broken()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    if (first) {
        const QJsonObject request = QJsonDocument::fromJson(QByteArray::fromStdString(first->payload)).object();
        // An empty result under the request's own id is enough for the client to match it.
        const QJsonObject reply{{"id", request.value("id")}, {"result", QJsonObject{}}};
        write(fd, ServerFrame(ws::Opcode::Text, QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString()));
        attacking_ = true;
        attack_(*this, fd);
    }
    // Set even when the handshake failed and no attack ran; attacking() tells the two apart, as it
    // stays true once set.
    finished_ = true;
    // What the client does next (close, or not) is watched until the end.
    while (!stop_ && !gone_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char buffer[65536];
        // Whatever the client still sends is read and discarded, so that the end of the stream
        // behind it can be seen.
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) gone_ = true;
    }
    ::close(fd);
}

PageServer::PageServer(std::map<std::string, Page> pages) : pages_(std::move(pages)) {
    thread_ = std::thread([this] { run(); });
}

PageServer::~PageServer() {
    stop_ = true;
    thread_.join();
}

std::string PageServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
}

void PageServer::run() {
    while (!stop_) {
        const int fd = listener_.accept(20);
        if (fd < 0) continue;
        std::string rest;
        const std::string head = ReadHead(fd, rest);
        // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so target is the 6 characters
        // "/a?x=1" and the lookup uses "/a". An empty head leaves target empty.
        const auto sp1 = head.find(' ');
        const auto sp2 = head.find(' ', sp1 + 1);
        const std::string target = sp1 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
        // The query only tells pages of the same content apart.
        auto it = pages_.find(target.substr(0, target.find('?')));
        std::string response;
        if (it == pages_.end()) {
            response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else {
            // The length counts the body's bytes, not its characters, which is what the browser
            // needs to know where a text with multi-byte characters ends.
            response = "HTTP/1.1 200 OK\r\nContent-Type: " + it->second.contentType +
                       "\r\nContent-Length: " + std::to_string(it->second.body.size()) +
                       "\r\nConnection: close\r\n\r\n" + it->second.body;
        }
        WriteAll(fd, response);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
}

}  // namespace tervalon::linux_layer::testing
