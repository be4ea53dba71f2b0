#include <algorithm>
#include <system_error>

#include "kestrum_manager/front/receipt.hpp"
#include "kestrum_manager/prepare/safety.hpp"
#include "kestrum_sys/env.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_manager::receipt {

namespace sysfs = kestrum_sys::fs;
namespace stdfs = std::filesystem;

namespace {

// A receipt larger than this is no receipt of ours.
constexpr std::uint64_t receipt_cap = 16u << 20;

stdfs::path nearest_existing(const stdfs::path& folder) {
    for (stdfs::path p = folder; !p.empty(); p = p.parent_path()) {
        if (sysfs::lstat(p)) return p;
        if (p == p.parent_path()) break;
    }
    return folder;
}

// A receipt's name without ".txt" split into the name it was saved under and its number: a
// second receipt of one name in one minute ("...-j7-2") sorts after the first ("...-j7"),
// and "-10" after "-9".
std::pair<std::string_view, unsigned> order_key(std::string_view file) {
    std::string_view stem = file.substr(0, file.size() - 4);
    auto dash = stem.rfind('-');
    if (dash == std::string_view::npos || dash + 1 >= stem.size()) return {stem, 1};
    std::string_view last = stem.substr(dash + 1);
    for (char c : last)
        if (c < '0' || c > '9') return {stem, 1};
    auto before = stem.substr(0, dash);
    auto prev = before.rfind('-');
    std::string_view id = prev == std::string_view::npos ? before : before.substr(prev + 1);
    // The job id before the number begins with a letter; a stamp's minutes do not.
    if (id.empty() || (id.front() >= '0' && id.front() <= '9') || last.size() > 2) return {stem, 1};
    return {before, static_cast<unsigned>(std::stoul(std::string(last)))};
}

bool taken(const stdfs::path& p) { return sysfs::lstat(p).has_value(); }

// Removes a part file that is no longer wanted; a failure leaves only a hidden leftover.
void drop(const stdfs::path& part) {
    std::error_code ec;
    stdfs::remove(part, ec);
}

}  // namespace

namespace store {

std::optional<stdfs::path> dir() {
    if (auto v = kestrum_sys::env::get("KQ_RECEIPTS"); v && !v->empty()) return sysfs::from_utf8(*v);
    if (auto d = kestrum_sys::env::local_data_dir()) return *d / "kestrum" / "receipts";
    return std::nullopt;
}

std::string looked_for() {
    return std::string("no folder for receipts (no KQ_RECEIPTS / ") + kestrum_sys::env::local_data_vars() + ")";
}

std::expected<stdfs::path, std::string> save(const stdfs::path& folder, const std::string& name,
                                             const std::string& text, const std::vector<stdfs::path>& sticks) {
    auto anchor = sysfs::canonical(nearest_existing(folder));
    if (!anchor) return std::unexpected(sysfs::last_error());
    for (const auto& s : sticks) {
        auto stick = sysfs::canonical(s);
        if (stick && (sysfs::inside(*anchor, *stick) || sysfs::inside(folder, *stick)))
            return std::unexpected(std::string("receipts are kept on this computer, never on a stick"));
    }
    if (auto d = sysfs::make_dirs(folder); !d) return std::unexpected("receipts folder: " + d.error());
    auto where = sysfs::canonical(folder);
    if (!where) return std::unexpected(sysfs::last_error());
    // Written whole once, under a name of this save's own that is never listed, then moved
    // into place without replacing: a receipt cut short by a failure is never shown as one,
    // and two saves at once each land under a number of their own.
    std::optional<stdfs::path> part;
    for (int n = 1; n <= 99; ++n) {
        std::string numbered = name;
        if (n > 1) numbered.append("-").append(std::to_string(n));
        auto file = *where / sysfs::from_utf8(numbered.append(".txt"));
        if (taken(file)) continue;
        if (!part) {
            auto written = sysfs::write_part(file, text);
            if (!written) return std::unexpected("receipt: " + written.error());
            part = *written;
        }
        auto r = sysfs::rename_new(*part, file);
        if (r) return file;
        if (!taken(file)) {
            drop(*part);
            return std::unexpected("receipt: " + r.error());
        }
    }
    if (part) drop(*part);
    return std::unexpected(std::string("too many receipts with one name"));
}

std::vector<std::pair<std::string, std::string>> recent(const stdfs::path& folder, std::size_t limit) {
    std::vector<std::pair<std::string, std::string>> out;
    auto names = sysfs::list_dir(folder);
    if (!names) return out;
    for (const auto& e : *names) {
        if (e.name.size() <= 7 || !e.name.starts_with("receipt-") || !e.name.ends_with(".txt")) continue;
        auto text = sysfs::read_file(folder / sysfs::from_utf8(e.name), receipt_cap);
        if (!text || !kestrum_sys::unicode::is_valid(*text)) continue;
        out.emplace_back(e.name, std::move(*text));
    }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return order_key(a.first) > order_key(b.first); });
    if (out.size() > limit) out.resize(limit);
    return out;
}

}  // namespace store

std::string utc(std::int64_t seconds) {
    std::int64_t days = seconds / 86400, secs = seconds % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01, in eras of 146097 days counted from 0000-03-01.
    std::int64_t z = days + 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = yoe + era * 400;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    auto two = [](std::int64_t v) {
        std::string t = std::to_string(v);
        if (t.size() < 2) t.insert(t.begin(), '0');
        return t;
    };
    std::string year = std::to_string(y);
    if (y >= 0 && year.size() < 4) year.insert(0, 4 - year.size(), '0');
    return year + "-" + two(m) + "-" + two(d) + " " + two(secs / 3600) + ":" + two(secs % 3600 / 60);
}

}  // namespace kestrum_manager::receipt
