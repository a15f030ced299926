#pragma once
// Which of a browser's documents count as HTML ones: the media types of a
// web page, in HTML's syntax or in XML's (XHTML). An XML feed, a text file
// or an image the browser shows is none.

#include <string_view>

namespace tervalon::browsers {

constexpr bool IsHtmlMediaType(std::string_view mediaType) {
    return mediaType == "text/html" || mediaType == "application/xhtml+xml";
}

}  // namespace tervalon::browsers
