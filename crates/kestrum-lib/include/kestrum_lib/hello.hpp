#pragma once
#include <string>

namespace kestrum_lib {

// The product word and version for banners: "kestrum 0.1.0".
std::string hello();

}  // namespace kestrum_lib
