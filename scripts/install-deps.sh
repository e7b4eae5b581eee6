#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (Debian 12).
# Does nothing when they are all there already.
set -euo pipefail
packages=(cmake g++ make nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
          g++-multilib binutils python3 clang libclang-rt-14-dev clang-format clang-tidy
          pkg-config libunicorn-dev dosbox iucode-tool
          help2man lowdown man-db groff-base bash-completion dpkg-dev libpng-dev zlib1g-dev
          console-data)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
