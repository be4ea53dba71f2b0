/*
 * Joins a stick's settings and volume facts into one line of text, and answers the command routes
 * below it by failing with a message that names the command.
 */
#include "cli_routes.hpp"

#include "kestrum_manager/fsinfo.hpp"
#include "kestrum_manager/kestrum_manager.hpp"
#include "kestrum_manager/space.hpp"
#include "kestrum_scan/config.hpp"
#include "kestrum_sys/fs.hpp"

namespace kestrum_manager::cli::routes {

namespace sysfs = kestrum_sys::fs;

// A value that cannot be learned still keeps its field: a stick with no label on an unreadable
// volume shows label=(no label), free=? and fs=?.
std::string head(const std::filesystem::path& stick) {
    auto cfg = kestrum_scan::config::Config::load(stick);
    auto free = space::free(stick);
    auto label = cfg.get("label");
    auto fs = fsinfo::kind(stick);
    return sysfs::to_utf8(stick) + "  label=" + (label ? std::string(*label) : std::string("(no label)")) +
           "  name=" + std::string(cfg.name()) + "  free=" + (free ? human(*free) : std::string("?")) +
           "  fs=" + fs.value_or("?");
}

namespace {
// Declared noreturn, so the int routes below may end after this call without a return statement.
[[noreturn]] void missing(const std::string& what) { fail(what + " is not available in this build yet"); }
}  // namespace

int detect() { missing("detect"); }
int ui(const Args&) { missing("the manager page (ui)"); }
int create(const Args&, const New&) { missing("new"); }
int doctor(const Args&, const Doctor&) { missing("doctor"); }
int pack(const Args&, const Pack&) { missing("pack"); }
int import(const Args&, const Import&) { missing("import"); }
int enrich(const Args&, const Enrich&) { missing("enrich"); }

}  // namespace kestrum_manager::cli::routes
