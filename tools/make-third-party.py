#!/usr/bin/env python3
"""Writes crates/kestrum-manager/data/THIRD-PARTY.txt: the licence notice that pack puts into
launcher/THIRD-PARTY.txt (compiled into the manager as data, like the page files). The texts come from Debian's own copies (common-licenses and the
copyright files of gcc-12-base, libc6 and mingw-w64-common), so they match the runtimes that
the two static builds contain."""
import os
import pathlib
import sys

GPL3 = pathlib.Path("/usr/share/common-licenses/GPL-3")
LGPL21 = pathlib.Path("/usr/share/common-licenses/LGPL-2.1")
LIBC = pathlib.Path("/usr/share/doc/libc6/copyright")
GCC = pathlib.Path("/usr/share/doc/gcc-12-base/copyright")
MINGW = pathlib.Path("/usr/share/doc/mingw-w64-common/copyright")
OUT = pathlib.Path(__file__).resolve().parent.parent / "crates/kestrum-manager/data/THIRD-PARTY.txt"


def heading(text, under):
    return f"{text}\n{under * len(text)}\n"


def stanza_body(copyright_text, license_name):
    """The indented body that follows 'License: NAME' in a machine-readable copyright file."""
    lines = copyright_text.splitlines()
    for i, line in enumerate(lines):
        if line.strip() == f"License: {license_name}":
            body = []
            for b in lines[i + 1:]:
                if not b.startswith(" "):
                    break
                body.append("" if b.strip() == "." else b[1:].rstrip())
            if body:
                return "\n".join(body).strip("\n") + "\n"
    sys.exit(f"no licence text {license_name}")


def gcc_exception(text):
    start = text.index("GCC RUNTIME LIBRARY EXCEPTION")
    end = text.index("requirements of the license of GCC.", start) + len("requirements of the license of GCC.")
    return text[start:end].strip() + "\n"


def libc_notices(text):
    """The notices of the library's parts, without Debian's packaging preamble."""
    start = text.index("* Most of the GNU C library")
    return text[start:].rstrip("\n") + "\n"


def libc_version():
    name = os.confstr("CS_GNU_LIBC_VERSION") or ""
    if not name.startswith("glibc "):
        sys.exit("run this on a glibc system")
    return name.split()[1]


def main():
    lgpl = LGPL21.read_text()
    libc = LIBC.read_text()
    gpl = GPL3.read_text()
    gcc = GCC.read_text()
    mingw = MINGW.read_text()
    title = "Third-party software in the Kestrum launcher"
    parts = [
        heading(title, "="),
        "\n",
        "The launcher is built with GCC from our own code. Both builds are linked statically,\n"
        "so each one carries the runtime libraries it needs inside its own file:\n"
        "\n"
        "- the Linux build (kestrum-launcher): the GNU C++ runtime (libstdc++ and libgcc) and\n"
        "  the GNU C Library (glibc);\n"
        "- the Windows build (kestrum-launcher.exe): the GNU C++ runtime (libstdc++ and libgcc),\n"
        "  the mingw-w64 runtime and its winpthreads library.\n"
        "\n"
        "The GNU C++ runtime is licensed under the GNU General Public License version 3 with the\n"
        "GCC Runtime Library Exception, the GNU C Library under the GNU Lesser General Public\n"
        "License version 2.1 or later. Their notices and licence texts follow.\n",
        "\n\n",
        heading("GNU C++ runtime (libstdc++, libgcc) 12 - https://gcc.gnu.org/", "-"),
        "Copyright (C) Free Software Foundation, Inc.\n"
        "Licence: GPL-3.0 with the GCC Runtime Library Exception 3.1.\n"
        "https://gcc.gnu.org/\n\n",
        gcc_exception(gcc),
        "\n",
        gpl.rstrip("\n") + "\n",
        "\n\n",
        heading(f"GNU C Library (glibc) {libc_version()} (Linux build) - https://www.gnu.org/software/libc/", "-"),
        "Copyright (C) Free Software Foundation, Inc., and the other holders named below.\n"
        "Licence: LGPL-2.1-or-later; some parts under the other licences below.\n"
        "https://www.gnu.org/software/libc/\n\n",
        "The Linux build links the GNU C Library statically. For a program linked this way,\n"
        "section 6 of the licence asks that its recipients can relink it with a modified version\n"
        "of the library: whoever passes the launcher on must give, with it or through a written\n"
        "offer valid for at least three years, the launcher's own code in a form that can be\n"
        "linked again (its object files or its source code, with what is needed to build it),\n"
        "and must allow changing the launcher for one's own use and reverse engineering to debug\n"
        "such changes. Kestrum's complete source code and build files serve this: built with\n"
        "`cmake --preset release`, the launcher is linked against the C library of the machine\n"
        "that builds it. The library's own source code is at https://sourceware.org/glibc/.\n\n",
        libc_notices(libc),
        "\n",
        lgpl.rstrip("\n") + "\n",
        "\n\n",
        heading("mingw-w64 runtime (Windows build) - https://www.mingw-w64.org/", "-"),
        "Copyright (c) 2009-2016 the mingw-w64 project\n"
        "Licence: Zope Public License 2.1; the start-up code and headers are in the public\n"
        "domain; the number conversion code (gdtoa) is under the Lucent licence below.\n"
        "https://www.mingw-w64.org/\n\n",
        stanza_body(mingw, "ZPL-2.1"),
        "\n",
        "gdtoa: Copyright (C) 1997-2001 Lucent Technologies\n\n",
        stanza_body(mingw, "Lucent"),
        "\n\n",
        heading("winpthreads (Windows build) - https://www.mingw-w64.org/", "-"),
        "Copyright (c) 2011-2016 mingw-w64 project\n"
        "Licence: MIT; pthread.h and pthread_compat.h Copyright (c) 2010 Lockless Inc., BSD-3-Clause.\n"
        "https://www.mingw-w64.org/\n\n",
        stanza_body(mingw, "expat"),
        "\n",
        stanza_body(mingw, "BSD-3-clause-Lockless"),
    ]
    text = "".join(parts)
    OUT.write_text(text)

main()
