#pragma once
// Writers of the library JSON's parts, for callers that embed them.
#include <string>

#include "kestrum_lib/model.hpp"

namespace kestrum_lib::to_json {

// One album object with its tracks; `lib` supplies the inline texts and chapter lists.
void album(std::string& buf, const model::Album& album, const model::Library& lib);
void item(std::string& buf, const model::Item& item);

}  // namespace kestrum_lib::to_json
