#!/usr/bin/env bash
# Installs the Debian packages that building and testing zelvan need, only
# those that are missing. Runs apt-get through sudo when not root.
set -euo pipefail

packages=(cmake make g++ libfreeimage-dev libtiff-dev libpng-dev zlib1g-dev libisal-dev libjpeg62-turbo-dev libseccomp-dev libgtest-dev "$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
