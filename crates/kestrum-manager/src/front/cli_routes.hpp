#pragma once
// The command line's calls into the subsystems behind each command word.
#include <filesystem>
#include <string>

#include "kestrum_manager/front/cli.hpp"

namespace kestrum_manager::cli::routes {

// The one-line summary printed above each stick's plan.
std::string head(const std::filesystem::path& stick);

int detect();
int ui(const Args& a);
int create(const Args& a, const New& c);
int doctor(const Args& a, const Doctor& c);
int pack(const Args& a, const Pack& c);
int import(const Args& a, const Import& c);
int enrich(const Args& a, const Enrich& c);

}  // namespace kestrum_manager::cli::routes
