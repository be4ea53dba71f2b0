#pragma once
// A local HTTPS stand-in for the music web service and the cover archive (the script under
// tests/data/enrich), with a certificate made for it, and the environment that points the
// manager's real curl at it.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kestrum_sys/proc.hpp"
#include "sticks.hpp"

namespace fake_services {

namespace stdfs = std::filesystem;

class Services {
public:
    // Starts the stand-in with its files in `dir`.
    explicit Services(stdfs::path dir) : dir_(std::move(dir)) {
        using namespace std::chrono_literals;
        namespace proc = kestrum_sys::proc;
        stdfs::create_directories(dir_ / "home");
        auto cert = proc::run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                          "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                          (dir_ / "key.pem").string(), "-out", (dir_ / "cert.pem").string()});
        if (!cert || cert->exit_code != 0) {
            ADD_FAILURE() << "openssl could not make a certificate";
            return;
        }
        auto script = stdfs::path(KESTRUM_SOURCE_DIR) / "crates/kestrum-manager/tests/data/enrich/fake-services.py";
        if (!proc::start("python3", {script.string(), dir_.string()})) {
            ADD_FAILURE() << "python3 could not be started";
            return;
        }
        for (int i = 0; i < 200 && !stdfs::exists(dir_ / "port"); ++i) std::this_thread::sleep_for(50ms);
        port_ = sticks::slurp(dir_ / "port");
        if (port_.empty()) ADD_FAILURE() << "the HTTPS stand-in did not start";
    }
    ~Services() {
        if (!port_.empty()) (void)kestrum_sys::proc::run("curl", {"-sk", "https://127.0.0.1:" + port_ + "/quit"});
    }
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    const std::string& port() const { return port_; }
    // The cover the stand-in hands out for a found album.
    std::string cover() const { return sticks::slurp(dir_ / "hit.jpg"); }
    // Every request so far, one "path TAB user agent" line each.
    std::string requests() const { return sticks::slurp(dir_ / "requests"); }
    bool asked() const { return stdfs::exists(dir_ / "requests"); }
    // The environment under which curl reaches the stand-in and trusts its certificate only.
    std::vector<std::pair<std::string, std::string>> env() const {
        std::string base = "https://127.0.0.1:" + port_;
        return {{"CURL_CA_BUNDLE", (dir_ / "cert.pem").string()},
                {"HOME", (dir_ / "home").string()},
                {"KQ_MB_BASE", base},
                {"KQ_CAA_BASE", base + "/caa"},
                {"http_proxy", ""},
                {"https_proxy", ""},
                {"HTTPS_PROXY", ""},
                {"ALL_PROXY", ""},
                {"all_proxy", ""}};
    }

private:
    stdfs::path dir_;
    std::string port_;
};

}  // namespace fake_services
