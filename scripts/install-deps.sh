#!/bin/sh
# Installs the Debian packages the build needs, only those that are missing.
#   scripts/install-deps.sh            Linux build: g++ and clang, CMake and Ninja,
#                                      clang-format-14 (scripts/check-format.sh), OpenSSL,
#                                      GoogleTest, Google Benchmark, glibc's locale sources
#                                      (locales), from which a test compiles one, and Python's
#                                      cryptography, which restores the GCM engine's messages in
#                                      a test and made its vectors
#   scripts/install-deps.sh windows    also mingw-w64, clang, lld and llvm 14 (the module in
#                                      Microsoft's ABI), Wine, and the packaging and signing
#                                      tools
# With everything present it only checks (dpkg -s) and exits at once.
set -eu

pkgs="cmake ninja-build g++ clang clang-format clang-format-14 libclang-rt-14-dev libssl-dev
      libgtest-dev locales googletest libbenchmark-dev python3 python3-cryptography"
for arg in "$@"; do
    case "$arg" in
        windows)
            # mingw-w64 brings both thread models (g++-*-posix is the one used);
            # Wine's bcrypt needs GnuTLS, which libwine only recommends.
            # clang, lld and llvm build the Windows programs (with mingw-w64) and the module
            # (clang-cl, lld-link, llvm-rc, llvm-ml: the Microsoft C++ ABI, CodeView, PDB) and
            # read them back (llvm-readobj, llvm-pdbutil, llvm-symbolizer); zip packs the
            # release and its symbols; osslsigncode signs it, openssl makes CI's certificates
            # and answers its time stamp queries, softhsm2 holds CI's key in a token, which
            # OpenSSL's PKCS#11 engine (libengine-pkcs11-openssl) reaches and pkcs11-tool
            # (opensc) makes it in; python3 reads the PE images' hardening.
            pkgs="$pkgs mingw-w64 wine wine64 libgnutls30 util-linux clang-14 lld-14 llvm-14
                  zip osslsigncode openssl softhsm2 libengine-pkcs11-openssl opensc python3" ;;
        *)
            echo "usage: $0 [windows]" >&2
            exit 2 ;;
    esac
done

# A package counts as present only when dpkg says "install ok installed".
missing=
for p in $pkgs; do
    if ! dpkg -s "$p" 2>/dev/null | grep -q '^Status: install ok installed'; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

echo "install-deps: installing:$missing"
SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
$SUDO apt-get update
# shellcheck disable=SC2086 # word splitting of the package list is intended
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
