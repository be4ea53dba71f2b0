# Everyday recipes. The README's two commands never need these.

# Where the preset builds go; `just --set build DIR launchers` keeps them elsewhere.
build := "build"

# Both launcher builds side by side, the folder `kestrum-manager pack --bin` takes.
launchers dir=(build / "launchers"):
    cmake --preset release -B "{{build}}/release"
    cmake --build "{{build}}/release" --target kestrum-launcher
    cmake --preset windows -B "{{build}}/windows"
    cmake --build "{{build}}/windows" --target kestrum-launcher
    mkdir -p "{{dir}}"
    cp "{{build}}/release/crates/kestrum-launcher/kestrum-launcher" "{{dir}}/"
    cp "{{build}}/windows/crates/kestrum-launcher/kestrum-launcher.exe" "{{dir}}/"
    @echo "launchers in {{dir}}; pack with: kestrum-manager pack <source> --bin {{dir}}"
