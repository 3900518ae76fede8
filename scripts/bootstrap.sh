#!/usr/bin/env bash
# Installs the Debian packages the build and tests need; quiet and quick when all are present.
set -euo pipefail

PACKAGES=(
  build-essential g++ g++-multilib cmake ninja-build ccache pkg-config
  clang libclang-rt-dev libomp-dev lld llvm
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libopenal-dev libstb-dev zlib1g-dev libcurl4-openssl-dev libdw-dev libjpeg62-turbo-dev
  ngircd jq
  qemu-user
  xvfb libgl-dev libx11-dev libxtst6 libgl1-mesa-dri zenity openbox x11-xkb-utils
  fonts-dejavu-core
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
  # ngircd's package starts a system daemon on port 6667; tests run their own instance. Only
  # that service is stopped: a user's own ngircd is left alone.
  if [[ " ${missing[*]} " == *" ngircd "* ]]; then
    if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
      $SUDO systemctl stop ngircd.service >/dev/null 2>&1 || true
    elif command -v service >/dev/null 2>&1; then
      $SUDO service ngircd stop >/dev/null 2>&1 || true
    elif [ -x /etc/init.d/ngircd ]; then
      $SUDO /etc/init.d/ngircd stop >/dev/null 2>&1 || true
    fi
  fi
fi
