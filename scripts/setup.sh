#!/usr/bin/env bash
# Installs every Debian package the project needs. The one place that lists
# dependencies: idempotent, installs only what is missing.
set -euo pipefail

packages=(
  # toolchain
  # clang 19 compiles everything; g++'s packages bring the libstdc++ it uses.
  build-essential cmake ninja-build ccache pkg-config git
  clang-19 lld-19 libclang-rt-19-dev clang-tidy-19 clangd-19
  llvm-19  # llvm-symbolizer: sanitizer reports name files and lines
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  nlohmann-json3-dev libyaml-cpp-dev libcurl4-openssl-dev libboost-dev
  libre2-dev libfmt-dev libssl-dev libutf8proc-dev libgmp-dev
  libdtl-dev  # line differencing of change previews (header-only)
  # real peers used by tests
  bash tinyproxy microsocks json-schema-test-suite procps
  python3  # the sandbox escape table and a scripted language server
  ripgrep  # the external engine of the grep tool
  # the go tool: its build flags are read into the bash analysis's tables,
  # and the reader differential test runs go's reading commands
  golang-go
  # the official JSON Schema suite for drafts 2019-09 and 2020-12 ships as
  # data inside this Perl package (its tests/ folder; nothing of it runs)
  libtest-json-schema-acceptance-perl
  # clang's Python bindings: `make mutate` finds its sites in the syntax tree
  python3-clang-19
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
