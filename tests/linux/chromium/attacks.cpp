/*
 * Produces the byte streams of a hostile DevTools peer and measures how the event loop fares under
 * them. Each function in attacks only packs its parameters into a callable; the frames are built
 * and written when that is run with a peer and a client's descriptor, and the long-running ones
 * stop early once a write fails. RunEventLoop drives the scanner and the measuring from timers on
 * one thread, so whatever holds up a scan also shows in the figures.
 */
#include "attacks.h"

#include <unistd.h>

#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <thread>

#include "blocking/popup_scanner.h"

namespace tervalon::linux_layer::testing {

namespace attacks {

namespace {

// Writes the same bytes again and again until `total` are out or the client
// is gone.
void Repeat(HostilePeer& peer, int fd, const std::string& chunk, std::size_t total) {
    // Whole chunks are written, so the last one may pass `total`: 100000 bytes in chunks of 65536
    // take two writes. `chunk` must not be empty, or `sent` would never grow.
    for (std::size_t sent = 0; sent < total && peer.write(fd, chunk); sent += chunk.size()) {
    }
}

std::string Event(const QJsonObject& event) {
    return ServerFrame(ws::Opcode::Text, QJsonDocument(event).toJson(QJsonDocument::Compact).toStdString());
}

}  // namespace

HostilePeer::Attack SmallFrames(std::size_t bytes) {
    return [bytes](HostilePeer& peer, int fd) {
        const std::string frame = Event(QJsonObject{{"method", "Page.nothing"}, {"params", QJsonObject{}}});
        std::string chunk;
        while (chunk.size() < 64 * 1024) chunk += frame;
        Repeat(peer, fd, chunk, bytes);
    };
}

HostilePeer::Attack BinaryFrames(std::size_t bytes) {
    return [bytes](HostilePeer& peer, int fd) {
        // An unmasked frame without payload is two bytes long, so one chunk carries about 32768 of
        // them.
        std::string chunk;
        while (chunk.size() < 64 * 1024) chunk += ServerFrame(ws::Opcode::Binary, "");
        Repeat(peer, fd, chunk, bytes);
    };
}

HostilePeer::Attack EndlessMessage(std::size_t bytes) {
    return [bytes](HostilePeer& peer, int fd) {
        const std::string piece(64 * 1024, 'x');
        // The array and the string opened here are never closed, so the text is no complete JSON
        // at any point. The text frame has to come first, as a continuation needs a message to
        // continue.
        if (!peer.write(fd, ServerFrame(ws::Opcode::Text, "[\"" + piece, false))) return;
        Repeat(peer, fd, ServerFrame(ws::Opcode::Continuation, piece, false), bytes);
    };
}

HostilePeer::Attack MaskedFrame() {
    return [](HostilePeer& peer, int fd) {
        const ws::MaskKey mask{0x12, 0x34, 0x56, 0x78};
        peer.write(fd, ServerFrame(ws::Opcode::Text, R"({"method":"Page.nothing","params":{}})", true, &mask));
    };
}

HostilePeer::Attack ManyTargets(int count) {
    return [count](HostilePeer& peer, int fd) {
        // All creations stand before the first end, so the reader has `count` pages open at once
        // before any of them goes.
        std::string burst;
        for (int i = 0; i < count; ++i) {
            const QJsonObject info{{"targetId", "T" + QString::number(i)}, {"type", "page"}, {"url", ""}};
            burst +=
                Event(QJsonObject{{"method", "Target.targetCreated"}, {"params", QJsonObject{{"targetInfo", info}}}});
        }
        for (int i = 0; i < count; ++i) {
            burst += Event(QJsonObject{{"method", "Target.targetDestroyed"},
                                       {"params", QJsonObject{{"targetId", "T" + QString::number(i)}}}});
        }
        peer.write(fd, burst);
    };
}

HostilePeer::Attack PopupFlood(int perSecond, std::chrono::milliseconds length) {
    return [perSecond, length](HostilePeer& peer, int fd) {
        using Clock = std::chrono::steady_clock;
        // Sent ahead of the flood because each later page names it as its opener.
        const QJsonObject opener{{"targetId", "OPENER"}, {"type", "page"}, {"url", "http://127.0.0.1/opener"}};
        if (!peer.write(fd, Event(QJsonObject{{"method", "Target.targetCreated"},
                                              {"params", QJsonObject{{"targetInfo", opener}}}})))
            return;
        // A tick's worth at a time, each tick at its own moment.
        constexpr auto kTick = std::chrono::milliseconds(10);
        // At 500 a second each tick of 10 ms carries 5 pages. The division drops a remainder, and
        // a tick sends at least one.
        const int perTick = std::max(1, perSecond / 100);
        const auto start = Clock::now();
        auto next = start;
        for (int n = 0; Clock::now() - start < length; n += perTick) {
            std::string burst;
            // `n` moves on by a whole tick, so no id comes twice: P0 to P4, then P5 to P9.
            for (int i = n; i < n + perTick; ++i) {
                const QJsonObject info{{"targetId", "P" + QString::number(i)},
                                       {"type", "page"},
                                       {"url", "http://127.0.0.1/popup-" + QString::number(i)},
                                       {"openerId", "OPENER"}};
                burst += Event(
                    QJsonObject{{"method", "Target.targetCreated"}, {"params", QJsonObject{{"targetInfo", info}}}});
            }
            if (!peer.write(fd, burst)) return;
            // Counted from the planned moment, not from now, so a slow write shortens the next
            // sleep and the rate holds.
            next += kTick;
            std::this_thread::sleep_until(next);
        }
    };
}

}  // namespace attacks

long ResidentKb() {
    long size = 0, resident = 0;
    // The figures are in pages, the second being the resident ones; with pages of 4096 bytes, 1000
    // of them are 4000 kB.
    std::ifstream("/proc/self/statm") >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

LoopFigures RunEventLoop(PopupScanner& scanner, const std::function<bool()>& done, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    LoopFigures figures;
    const long baseline = ResidentKb();
    const auto start = Clock::now();
    auto last = start;
    QEventLoop loop;
    // Measures the time since the last look. An idle loop gives gaps of about 20 ms, and a scan
    // that blocks for 300 ms gives one of at least 300.
    const auto look = [&] {
        const auto now = Clock::now();
        figures.longestGap =
            std::max(figures.longestGap, std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
        last = now;
        figures.grownKb = std::max(figures.grownKb, ResidentKb() - baseline);
    };
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        look();
        if (done()) {
            figures.done = true;
            loop.quit();
        }
    });
    QTimer tick;
    // Runs on the same thread as `beat`, which is what makes a slow scan visible as a late beat.
    QObject::connect(&tick, &QTimer::timeout, [&] { scanner.scan(); });
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    beat.start(20);
    tick.start(400);
    end.start(limit);
    loop.exec();
    // Counts a gap still open when the limit ended the loop, which no beat would have seen.
    look();
    figures.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return figures;
}

}  // namespace tervalon::linux_layer::testing
