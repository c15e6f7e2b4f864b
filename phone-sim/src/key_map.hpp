#pragma once
// Text typed as a phone types INJECT_TEXT: through its virtual keyboard's key map. Letters with a
// grave, acute, circumflex, tilde or diaeresis are typed as a dead key and the letter; any other
// character outside printable ASCII has no keys and is dropped.

#include <string>
#include <string_view>
#include <vector>

namespace calvorinth::phonesim {

struct KeyMapTyping {
    std::string typed;                 // UTF-8 of what reached the app
    std::vector<std::string> dropped;  // "u+xxxx" per UTF-16 unit of every character dropped
};

KeyMapTyping type_through_key_map(std::string_view utf8);

}  // namespace calvorinth::phonesim
