#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need on a Debian
# machine. Safe to run again: packages already present are skipped.
set -euo pipefail

packages=(
  cmake make g++ clang libclang-rt-14-dev   # compilers, sanitizer and fuzzer runtimes
  libgtest-dev libgmock-dev libbenchmark-dev # tests and benchmarks
  libc-bin locales                            # iconv and localedef, for the code-page and locale tests
  python3 python3-dbf python3-dbfread shapelib gdal-bin  # other programs' .dbf readers and writers
  libshp-dev strace                           # the write and walk benchmarks: shapelib beside them, system calls counted
  libreoffice-calc-nogui                      # a spreadsheet that reads and writes .dbf, for interop tests
  libreoffice-base-drivers                    # the dBase driver through which the spreadsheet reads .dbf
  chromium fonts-dejavu-core                  # renders exported pages in the browser test
  libicu-dev                                  # the Hungarian collation oracle of the sort tests
  pandoc                                      # turns the man page source into tabulo.1
  pkg-config dpkg-dev                         # the install test: pkg-config use and the Debian package
  libhowardhinnant-date-dev                   # the install test: the other date library beside ours
  time coreutils                              # GNU time and sort, for the benchmark
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
