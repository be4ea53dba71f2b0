/*
 * Scans the stick and leaves the result in the slot where /api/library requests wait: the library
 * as shared JSON text, or a message they get with a 503.
 */
#include "kestrum_launcher/ctl.hpp"

#include "kestrum_launcher/state.hpp"
#include "kestrum_lib/model.hpp"
#include "kestrum_scan/scan.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/proc.hpp"

#include <cstdio>
#include <exception>

namespace kestrum_launcher::ctl {

void Slot::fill(Slot& slot, const std::shared_ptr<serve::State>& state) {
    // This runs on a detached thread, where an escaping exception would end the whole process.
    // Each catch also puts a text in the slot, so waiting requests need not run into their time
    // limit.
    try {
        auto scan = kestrum_scan::scan(state->root);
        // The summary's figures are taken before the scan is given up to the record.
        const auto files = scan.entries.size();
        const auto cache = scan.cache.line();
        auto lib = kestrum_lib::model::Library::from_scan(std::move(scan));
        auto json = std::make_shared<const std::string>(lib.to_json());
        std::string line = lib.name + " · " + std::to_string(files) + " files from " +
                           kestrum_sys::fs::to_utf8(state->root) + " · " + cache + "\n";
        kestrum_sys::proc::print(stdout, line);
        slot.put(json);
    } catch (const std::exception& e) {
        slot.put(std::string("could not read the stick: ") + e.what());
    } catch (...) {
        slot.put(std::string("could not read the stick: "));
    }
}

}  // namespace kestrum_launcher::ctl
