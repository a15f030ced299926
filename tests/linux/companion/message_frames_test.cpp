// The companion's framing: whole messages out of bytes that come in any
// pieces, and nothing kept of a message whose length is over the limit.

#include "platform/companion/message_frames.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tervalon::companion {

namespace {

TEST(MessageFramesTest, LengthsAreLittleEndianOnTheSocketAndNativeForTheBrowser) {
    const std::string le = EncodeFrame("{}", FrameOrder::LittleEndian);
    // The length 6 is given because the header holds zero bytes; without it the string would end
    // after \x02.
    EXPECT_EQ(le, std::string("\x02\x00\x00\x00{}", 6));
    const std::string native = EncodeFrame("{}", FrameOrder::Native);
    std::uint32_t size = 0;
    // Copying the header into an integer reads it in the machine's own order, so the check holds
    // on either kind of machine.
    std::memcpy(&size, native.data(), 4);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(native.substr(4), "{}");
}

TEST(MessageFramesTest, WholeMessagesComeOutHoweverTheBytesArrive) {
    // An empty message is a bare four-byte header. It must come out as an empty string, which is
    // not the same as nullopt for "nothing yet".
    const std::string stream = EncodeFrame(R"({"a":1})", FrameOrder::LittleEndian) +
                               EncodeFrame("", FrameOrder::LittleEndian) +
                               EncodeFrame(std::string(70000, 'x'), FrameOrder::LittleEndian);
    const std::vector<std::string> expected = {R"({"a":1})", "", std::string(70000, 'x')};
    // Pieces of 1 and 3 bytes split the headers, 4096 splits the long payload, and the last size
    // brings all three messages at once.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, stream.size()}) {
        SCOPED_TRACE(piece);
        FrameReader reader(FrameOrder::LittleEndian);
        std::vector<std::string> got;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            // The stream is 11 + 4 + 70004 = 70019 bytes, so pieces of 4096 leave a last one of
            // 387; min keeps the read inside the string.
            reader.append(stream.data() + at, std::min(piece, stream.size() - at));
            while (auto message = reader.next()) got.push_back(*message);
        }
        EXPECT_EQ(got, expected);
        EXPECT_FALSE(reader.midMessage());
    }
}

TEST(MessageFramesTest, ALengthOverTheLimitIsRefusedFromItsHeaderAlone) {
    FrameReader reader(FrameOrder::LittleEndian, 100);
    const std::string ok = EncodeFrame(std::string(100, 'x'), FrameOrder::LittleEndian);
    reader.append(ok.data(), ok.size());
    EXPECT_EQ(reader.next(), std::string(100, 'x')) << "exactly the limit is taken";
    const std::string over = EncodeFrame(std::string(101, 'x'), FrameOrder::LittleEndian);
    // Just the header goes in, so the refusal cannot depend on any payload byte.
    reader.append(over.data(), 4);
    EXPECT_EQ(reader.next(), std::nullopt);
    EXPECT_TRUE(reader.tooLarge());
    EXPECT_EQ(reader.announcedSize(), 101u);
    // The payload arrives after the refusal and must be neither returned nor stored.
    reader.append(over.data() + 4, over.size() - 4);
    EXPECT_EQ(reader.next(), std::nullopt) << "nothing after a broken frame is taken";
    EXPECT_FALSE(reader.midMessage()) << "and nothing of it is kept";
}

TEST(MessageFramesTest, OnlyAJsonObjectIsAMessage) {
    struct Case {
        const char* text;
        bool object;
    };
    // Spaces around an object are allowed, but a second object after it is not: the text must be
    // one JSON value, and an object.
    const std::vector<Case> cases = {
        {R"({"type":"tab","id":1})", true},
        {"{}", true},
        {" {} ", true},
        {"[]", false},
        {R"("tab")", false},
        {"1", false},
        {"", false},
        {R"({"type":)", false},
        {R"({"a":1} {"b":2})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsJsonObject(c.text), c.object) << c.text;
}

}  // namespace
}  // namespace tervalon::companion
