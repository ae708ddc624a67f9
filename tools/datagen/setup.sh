#!/usr/bin/env bash
# Installs what the cluster driver and its test need on Debian (Dask distributed from
# Debian's packages), with the build dependencies, through the project's own installer.
set -euo pipefail
exec bash "$(dirname "$0")/../../scripts/setup.sh" python3-distributed
