#!/usr/bin/env bash
# Installs what the plotting and the win/draw/loss fit need on Debian (numpy and matplotlib
# from Debian's packages), through the project's own installer.
set -euo pipefail
exec bash "$(dirname "$0")/../../scripts/setup.sh" python3-matplotlib
