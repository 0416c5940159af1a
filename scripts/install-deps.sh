#!/usr/bin/env bash
# Installs what the suite needs to build and test on Debian 12 (run as root).
# ZEL_DPKG_OPTIONS: options for dpkg, for these installs only (CI's).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
read -r -a words <<<"${ZEL_DPKG_OPTIONS:-}"
dpkg_options=()
for o in "${words[@]}"; do dpkg_options+=(-o "Dpkg::Options::=$o"); done
apt-get update
apt-get install -y --no-install-recommends "${dpkg_options[@]}" \
  build-essential cmake pkg-config ca-certificates \
  libxml2-dev libssl-dev libp11-dev libcurl4-openssl-dev \
  googletest libgtest-dev libgmock-dev libbenchmark-dev \
  softhsm2 opensc libxml2-utils python3 python3-aiosmtpd \
  clang libclang-rt-14-dev \
  qt6-base-dev qt6-base-dev-tools libgl-dev libqrencode-dev fonts-dejavu-core \
  poppler-utils zbar-tools xmlsec1 libxmlsec1-dev libxmlsec1-openssl python3-xmlsec \
  libcups2-dev cups-daemon cups-client qt6-translations-l10n \
  libsqlite3-dev clang-format xvfb
