#pragma once
// The small steps of the file layer that each system's body defines and the shared code in
// src/*.cpp builds on.
#include <string>

#include "kestrum_sys/fs.hpp"

namespace kestrum_sys::fs::detail {

// Makes one folder whose parent exists; false with `err` set when it cannot (an existing
// folder counts as made).
bool make_one_dir(const stdfs::path& p, std::string& err);
// Whether a folder stands at the path.
bool dir_at(const stdfs::path& p);
// Whether anything at all stands at the path.
bool entry_exists(const stdfs::path& p);

}  // namespace kestrum_sys::fs::detail
