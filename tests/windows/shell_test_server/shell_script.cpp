#include "shell_script.h"

#include <sstream>
#include <string>

namespace tervalon::shell_test {

std::optional<ScriptedWindow> ParseScriptLine(std::string_view line) {
    std::istringstream words{std::string(line)};
    std::string address, document, menu, opener;
    if (!(words >> address) || address[0] == '#') return std::nullopt;
    ScriptedWindow window;
    window.address.assign(address.begin(), address.end());  // the tests' addresses are ASCII
    words >> document >> menu >> opener;
    if (document == "html") {
        window.document = DocumentKind::Html;
    } else if (document == "xml") {
        window.document = DocumentKind::Xml;
    } else if (document == "none") {
        window.document = DocumentKind::None;
    } else {
        return std::nullopt;
    }
    if (menu == "menu") {
        window.menuBar = true;
    } else if (menu != "nomenu") {
        return std::nullopt;
    }
    if (opener == "object") {
        window.opener = OpenerKind::Object;
    } else if (opener == "null-object") {
        window.opener = OpenerKind::NullObject;
    } else if (opener == "empty") {
        window.opener = OpenerKind::Empty;
    } else if (opener == "null") {
        window.opener = OpenerKind::Null;
    } else if (opener == "other") {
        window.opener = OpenerKind::Other;
    } else {
        return std::nullopt;
    }
    return window;
}

}  // namespace tervalon::shell_test
