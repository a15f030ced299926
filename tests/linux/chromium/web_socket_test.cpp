// The WebSocket client: frames as bytes, and the client against a loopback
// server that completes the handshake and then says what each case needs.
// The server side frames its bytes with the tests' own code.

#include <gtest/gtest.h>

#include "platform/linux/chromium/web_socket_client.h"
#include "test_servers.h"

namespace tervalon::linux_layer {
namespace {

using testing::FakeDevTools;
using testing::HostilePeer;
using testing::ServerFrame;
using testing::WriteAll;
using ws::Frame;
using ws::Opcode;

// Takes ints because a literal such as 0x81 does not fit a signed char and would be refused as
// narrowing inside braces. Zero bytes are kept, since nothing here treats the string as ending at
// the first one.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

TEST(WebSocketFrame, EncodesMaskedFramesAsTheProtocolsOwnExamplesShow) {
    // A fixed mask makes the output predictable. The payload is XORed with the four mask bytes in
    // turn: 'H' 0x48 ^ 0x37 gives 0x7f, and the fifth byte wraps round to the first mask byte, 'o'
    // 0x6f ^ 0x37 = 0x58.
    const ws::MaskKey mask{0x37, 0xfa, 0x21, 0x3d};
    EXPECT_EQ(ws::EncodeFrame(Opcode::Text, "Hello", mask),
              Bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}));
    // 256 is above 125, so the length byte is 0xfe (mask bit plus the marker 126) and the real
    // length follows in two bytes, high byte first: 0x01 0x00. The header is 2 + 2 + 4 mask bytes,
    // hence the cut at 8.
    EXPECT_EQ(ws::EncodeFrame(Opcode::Binary, std::string(256, 'x'), mask).substr(0, 8),
              Bytes({0x82, 0xfe, 0x01, 0x00, 0x37, 0xfa, 0x21, 0x3d}));
    // 65536 is the first length that no longer fits in 16 bits, so the marker is 127 and eight
    // length bytes follow. That makes 2 + 8 + 4 = 14 header bytes.
    EXPECT_EQ(ws::EncodeFrame(Opcode::Binary, std::string(65536, 'x'), mask).substr(0, 14),
              Bytes({0x82, 0xff, 0, 0, 0, 0, 0, 1, 0, 0, 0x37, 0xfa, 0x21, 0x3d}));
    EXPECT_EQ(ws::AcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketFrame, DecodesWhatAServerSends) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<Frame> frames;
    };
    const std::vector<Case> cases = {
        {"unmasked text", Bytes({0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}), {{true, Opcode::Text, "Hello"}}},
        {"fragments",
         Bytes({0x01, 0x03, 0x48, 0x65, 0x6c, 0x80, 0x02, 0x6c, 0x6f}),
         {{false, Opcode::Text, "Hel"}, {true, Opcode::Continuation, "lo"}}},
        {"ping", Bytes({0x89, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}), {{true, Opcode::Ping, "Hello"}}},
        {"16-bit length",
         ServerFrame(Opcode::Text, std::string(300, 'a')),
         {{true, Opcode::Text, std::string(300, 'a')}}},
        {"64-bit length",
         ServerFrame(Opcode::Text, std::string(70000, 'b')),
         {{true, Opcode::Text, std::string(70000, 'b')}}},
        {"many small frames",
         ServerFrame(Opcode::Binary, "") + ServerFrame(Opcode::Text, "{}") + ServerFrame(Opcode::Pong, "") +
             ServerFrame(Opcode::Text, "x"),
         {{true, Opcode::Binary, ""}, {true, Opcode::Text, "{}"}, {true, Opcode::Pong, ""}, {true, Opcode::Text, "x"}}},
    };
    for (const auto& c : cases) {
        // Fed a byte at a time, so every partial header is seen.
        ws::FrameDecoder decoder;
        std::vector<Frame> got;
        for (char b : c.bytes) {
            // The view points at the loop's own variable, which is gone by the next round, so the
            // decoder has to keep its own copy of a partial frame.
            decoder.feed(std::string_view(&b, 1));
            while (auto f = decoder.next()) got.push_back(*f);
        }
        // A stream that stopped in error would also yield no further frames. This check and the
        // next one tell a finished stream from a failed one and from one with a frame left over.
        EXPECT_FALSE(decoder.failed()) << c.what;
        EXPECT_FALSE(decoder.hasFrame()) << c.what;
        EXPECT_EQ(got, c.frames) << c.what;
    }
}

TEST(WebSocketFrame, RejectsStreamsThatBreakTheFramingRules) {
    const ws::MaskKey mask{1, 2, 3, 4};
    // The first bytes decide these cases. 0xc1 sets a reserved bit beside text, 0x83 is opcode 3,
    // and 0x09 is a ping without its final bit. The long ping announces 0x0080 = 128 bytes where a
    // control frame may carry 125. The oversized frame is refused from its announced length alone,
    // since no payload follows it.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"reserved bit", Bytes({0xc1, 0x00})},
        {"unknown opcode", Bytes({0x83, 0x00})},
        {"fragmented ping", Bytes({0x09, 0x00})},
        {"long ping", Bytes({0x89, 0x7e, 0x00, 0x80})},
        {"payload above the limit", Bytes({0x82, 0x7f, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
        {"masked by the server", ServerFrame(Opcode::Text, "Hello", true, &mask)},
    };
    for (const auto& [what, bytes] : cases) {
        ws::FrameDecoder decoder;
        decoder.feed(bytes);
        // An empty result alone could also mean that more bytes are needed, so failed() is what
        // proves the rejection. It is asked after next(), once the decoder has had the chance to
        // parse.
        EXPECT_FALSE(decoder.next().has_value()) << what;
        EXPECT_TRUE(decoder.failed()) << what;
    }
}

class WebSocketClientTest : public ::testing::Test {
protected:
    // Uses the numeric address because the client refuses names, even localhost, as the last test
    // of this class shows.
    bool connect(int port) {
        return client.connect("127.0.0.1", static_cast<std::uint16_t>(port), "/devtools/browser/x", soon());
    }
    // Deadlines are points in time, so each call to this gives the step that uses it a fresh two
    // seconds instead of a share of one budget.
    static SteadyClock::time_point soon() { return SteadyClock::now() + std::chrono::milliseconds(2000); }
    // Makes the server answer the client's first message with raw bytes.
    static void answerWith(FakeDevTools& server, std::string bytes) {
        // The bytes are captured by value because the hook runs after answerWith has returned.
        server.setRawHook([bytes](int fd, const QJsonObject&) {
            WriteAll(fd, bytes);
            return true;
        });
    }
    WebSocketClient client;
};

TEST_F(WebSocketClientTest, SendsMaskedTextAndPutsFragmentedAndLargeMessagesTogether) {
    FakeDevTools server;
    const std::string large(200000, 'z');
    // The text message is cut in two with a ping between the halves, which the protocol allows for
    // control frames. The large message of 200000 bytes needs the 64-bit length form.
    answerWith(server, ServerFrame(Opcode::Text, "abc", false) + ServerFrame(Opcode::Ping, "hi") +
                           ServerFrame(Opcode::Continuation, "def") + ServerFrame(Opcode::Text, large));
    ASSERT_TRUE(connect(server.port()));
    ASSERT_TRUE(client.sendText(R"({"method":"go"})", soon()));

    EXPECT_EQ(client.receive(soon()), "abcdef") << "a ping between fragments is answered, not mixed in";
    // The large message was sent in the same burst as the first, so bytes read past the end of
    // "abcdef" must be kept for this call.
    EXPECT_EQ(client.receive(soon()), large);
    // The pong travels to the server separately from what receive() returns, so the server may not
    // have recorded it yet.
    ASSERT_TRUE(testing::Eventually([&] { return server.frames().size() >= 2; }));
    const auto frames = server.frames();
    EXPECT_EQ(frames[0], (Frame{true, Opcode::Text, R"({"method":"go"})"}));
    EXPECT_EQ(frames[1], (Frame{true, Opcode::Pong, "hi"}));
}

TEST_F(WebSocketClientTest, AServerCloseOrABrokenStreamClosesTheClient) {
    const ws::MaskKey mask{9, 8, 7, 6};
    // Each case must end the connection. The close frame carries 0x03e8 = 1000, the normal closing
    // code, and 0xf1 sets all three reserved bits. The masked frame holds a well-formed reply, so
    // only its mask can be the reason for refusing it.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"close frame", Bytes({0x88, 0x02, 0x03, 0xe8})},
        {"continuation without a start", Bytes({0x80, 0x01, 'x'})},
        {"bad framing", Bytes({0xf1, 0x00})},
        {"masked frame", ServerFrame(Opcode::Text, R"({"id":1,"result":{}})", true, &mask)},
    };
    for (const auto& [what, bytes] : cases) {
        FakeDevTools server;
        answerWith(server, bytes);
        // The fixture's one client is used for all the cases, so this also shows that a client
        // closed by the previous case can connect again.
        ASSERT_TRUE(connect(server.port())) << what;
        ASSERT_TRUE(client.sendText("{}", soon()));
        EXPECT_FALSE(client.receive(soon()).has_value()) << what;
        // An empty receive is also what a timeout gives. The closed state tells the two apart.
        EXPECT_FALSE(client.isOpen()) << what;
    }
}

TEST_F(WebSocketClientTest, AMessageAboveTheLimitClosesTheConnectionHoweverItIsCut) {
    // Every frame is small; together they pass the limit.
    const std::string piece(1024 * 1024, 'p');
    HostilePeer peer([&](HostilePeer& self, int fd) {
        // A failed write means that the client has gone, which is the expected end, so the handler
        // just returns.
        if (!self.write(fd, ServerFrame(Opcode::Text, piece, false))) return;
        // The counter holds the bytes already written and the loop runs while they are within the
        // limit, so it ends with the total above it. With a limit of four pieces, the rounds at 1,
        // 2, 3 and 4 bring the total to five.
        for (std::size_t sent = piece.size(); sent <= ws::kMaxMessageBytes; sent += piece.size())
            if (!self.write(fd, ServerFrame(Opcode::Continuation, piece, false))) return;
        self.write(fd, ServerFrame(Opcode::Continuation, "end", true));
    });
    ASSERT_TRUE(connect(peer.port()));
    ASSERT_TRUE(client.sendText(R"({"id":1})", soon()));
    EXPECT_EQ(client.receive(soon()), R"({"id":1,"result":{}})");
    std::optional<std::string> message;
    // A receive may reach its deadline while pieces are still coming in, so it is called again as
    // long as the client is open. A delivered message would also stop the loop, and the next check
    // would then fail.
    for (int i = 0; i < 100 && client.isOpen() && !message; ++i) message = client.receive(soon());
    EXPECT_FALSE(message.has_value());
    EXPECT_FALSE(client.isOpen());
    EXPECT_TRUE(testing::Eventually([&] { return peer.clientGone(); }));
}

TEST_F(WebSocketClientTest, FramesThatMakeNoMessageCannotHoldAReceivePastItsDeadline) {
    // Far more than the socket holds: the peer is still writing when the
    // client stops reading.
    const std::string burst = [] {
        // An empty unmasked frame is two bytes, so the burst is 32 KiB, and 4096 bursts come to
        // 128 MiB.
        std::string frames;
        for (int i = 0; i < 16384; ++i) frames += ServerFrame(i % 2 ? Opcode::Binary : Opcode::Pong, "");
        return frames;
    }();
    HostilePeer peer([&](HostilePeer& self, int fd) {
        for (int i = 0; i < 4096 && self.write(fd, burst); ++i) {
        }
    });
    ASSERT_TRUE(connect(peer.port()));
    ASSERT_TRUE(client.sendText(R"({"id":1})", soon()));
    EXPECT_EQ(client.receive(soon()), R"({"id":1,"result":{}})");
    // There are bytes to read throughout the call, so the deadline has to be checked between
    // frames too. A client that looked at the clock only while waiting for data would stay in this
    // call until the flood ended.
    EXPECT_FALSE(client.receive(SteadyClock::now() + std::chrono::milliseconds(200)).has_value());
    EXPECT_FALSE(peer.finished()) << "the receive ended while the flood went on";
    EXPECT_TRUE(client.isOpen());
}

TEST_F(WebSocketClientTest, ASilentServerGivesNothingAndStaysOpen) {
    // The handshake still completes in this mode, as the connect below needs it to. Only the
    // answers to messages are missing, so running out of time is not treated as a broken
    // connection.
    FakeDevTools server(FakeDevTools::Mode::Silent);
    ASSERT_TRUE(connect(server.port()));
    ASSERT_TRUE(client.sendText("{}", soon()));
    EXPECT_FALSE(client.receive(SteadyClock::now() + std::chrono::milliseconds(50)).has_value());
    EXPECT_TRUE(client.isOpen());
}

TEST_F(WebSocketClientTest, RefusesAWrongAcceptValue) {
    FakeDevTools server(FakeDevTools::Mode::BadAccept);
    EXPECT_FALSE(connect(server.port()));
    EXPECT_FALSE(client.isOpen());
}

TEST_F(WebSocketClientTest, NeverContactsAHostThatIsNotLoopback) {
    // A server on another loopback address would see any attempt.
    FakeDevTools elsewhere(FakeDevTools::Mode::Answer, "127.0.0.2");
    const auto port = static_cast<std::uint16_t>(elsewhere.port());
    for (const char* host : {"127.0.0.2", "localhost", "example.com", "0.0.0.0", ""}) {
        EXPECT_FALSE(client.connect(host, port, "/devtools/browser/x", soon())) << host;
    }
    EXPECT_FALSE(client.connect("127.0.0.1", port, "/x HTTP/1.1\r\nHost: evil", soon())) << "no header injection";
    EXPECT_EQ(elsewhere.accepted(), 0);
}

}  // namespace
}  // namespace tervalon::linux_layer
