#!/usr/bin/env bash
# Installs the Debian packages the build and tests need; quiet and quick when all are present.
set -euo pipefail

PACKAGES=(
  build-essential g++ g++-multilib cmake ninja-build ccache pkg-config
  clang libclang-rt-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libopenal-dev libstb-dev zlib1g-dev libcurl4-openssl-dev libdw-dev
  ngircd
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  # ngircd's package starts a system daemon on port 6667; tests run their own instance.
  if command -v systemctl >/dev/null 2>&1; then $SUDO systemctl stop ngircd >/dev/null 2>&1 || true; fi
  $SUDO pkill -x ngircd >/dev/null 2>&1 || true
fi
