#include "platform/shown_text.h"

namespace tervalon {

Text ShownText(TextView text) {
    if (text.size() <= kMostCharactersShown) return Text(text);
    std::size_t cut = kMostCharactersShown;
    if (text[cut] >= 0xDC00 && text[cut] <= 0xDFFF) --cut;  // never half a character
    return Text(text.substr(0, cut)) + u'\u2026';
}

}  // namespace tervalon
