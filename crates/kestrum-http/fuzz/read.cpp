// The request reader over arbitrary bytes, handed out in pieces of varying size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kestrum_http/form.hpp"
#include "kestrum_http/guard.hpp"
#include "kestrum_http/http.hpp"

namespace {
class Bytes final : public kestrum_sys::net::Stream {
public:
    Bytes(const std::uint8_t* d, std::size_t n, std::size_t step)
        : d_(reinterpret_cast<const char*>(d)), n_(n), step_(step) {}
    std::expected<std::size_t, std::string> read_some(std::span<char> buf) override {
        // Once the input is used up this is 0, which read_some returns as the end of the stream.
        auto k = std::min({buf.size(), step_, n_ - pos_});
        std::copy_n(d_ + pos_, k, buf.data());
        pos_ += k;
        return k;
    }
    std::expected<void, std::string> write_all(std::string_view) override { return {}; }

private:
    const char* d_;
    std::size_t n_, step_, pos_ = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte steers the run and isn't part of the request: its low six bits choose pieces
    // of 1 to 64 bytes, its top bit the body limit. 0x85 gives pieces of 6 bytes and a limit of
    // 65536.
    std::size_t step = 1 + data[0] % 64;
    std::size_t max_body = (data[0] & 0x80) ? 65536 : 0;
    Bytes in(data + 1, size - 1, step);
    auto r = kestrum_http::read(in, max_body);
    if (!r) return 0;
    // The trap turns a body over the limit into a crash the fuzzer reports; with a limit of 0, an
    // accepted request must have an empty body.
    if (r->body.size() > max_body) __builtin_trap();
    (void)r->all("x");
    (void)kestrum_http::guard::host_ok(r->host, "192.168.1.20");
    (void)kestrum_http::guard::origin_ok(r->origin, 8737);
    return 0;
}
