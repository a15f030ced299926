#include "host_cases.h"

#include <cstdint>
#include <cstring>

#include "platform/companion/message_frames.h"

namespace tervalon::companion::testing {

std::vector<CallerCase> CallerCases(const std::string& chromiumOrigin, const std::string& firefoxId,
                                    const std::string& manifest) {
    return {
        {{chromiumOrigin}, "chromium"},
        {{manifest, firefoxId}, "firefox"},
        {{}, nullptr},
        {{"chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"}, nullptr},
        {{chromiumOrigin.substr(0, chromiumOrigin.size() - 1)}, nullptr},
        {{manifest, "other@example.org"}, nullptr},
        {{firefoxId}, nullptr},
        {{"manifest.json", firefoxId + "x"}, nullptr},
    };
}

std::vector<BrowserInputCase> BadBrowserInput() {
    std::string fiveMiB = EncodeFrame("", FrameOrder::Native);
    const std::uint32_t size = 5 * 1024 * 1024;
    std::memcpy(fiveMiB.data(), &size, 4);
    return {
        {"not JSON", EncodeFrame(R"({"type":"tab",)", FrameOrder::Native), "not a JSON object"},
        {"a JSON array", EncodeFrame("[1,2]", FrameOrder::Native), "not a JSON object"},
        {"over the limit", fiveMiB + std::string(4096, ' '), "over the limit"},
        {"cut off", EncodeFrame(R"({"type":"synced"})", FrameOrder::Native).substr(0, 10), "middle of a message"},
    };
}

std::vector<TervalonInputCase> BadTervalonInput() {
    std::string fiveMiB = EncodeFrame("", FrameOrder::LittleEndian);
    fiveMiB[2] = 0x50;  // 0x00500000 bytes announced
    return {
        {"not JSON", EncodeFrame("{{", FrameOrder::LittleEndian)},
        {"a JSON string", EncodeFrame(R"("close")", FrameOrder::LittleEndian)},
        {"over what a browser takes",
         EncodeFrame(R"({"type":"close","pad":")" + std::string(2 * 1024 * 1024, 'x') + R"("})",
                     FrameOrder::LittleEndian)},
        {"over the limit", fiveMiB + std::string(4096, ' ')},
    };
}

}  // namespace tervalon::companion::testing
