#pragma once
// The two safe-site lists the crash test's child saves in turn. They differ
// in every entry and in length, so any mix of the two is told apart.

#include <vector>

#include "platform/text.h"

namespace tervalon::save_crash {

inline std::vector<Text> ListA() {
    std::vector<Text> list;
    for (int i = 0; i < 200; ++i) list.push_back(u"http://a-site-" + decimal(i) + u".example/path?q=" + decimal(i));
    return list;
}

inline std::vector<Text> ListB() {
    std::vector<Text> list;
    for (int i = 0; i < 211; ++i) list.push_back(u"https://b" + decimal(i) + u".example.org");
    return list;
}

}  // namespace tervalon::save_crash
