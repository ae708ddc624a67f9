#!/usr/bin/env bash
# Installs what the trainer needs on Debian (torch and numpy from Debian's packages),
# through the project's own installer. OpenBLAS (OpenMP build) replaces Debian's reference
# BLAS behind torch's dense layers: about twice the training speed at 128 x 16.
set -euo pipefail
exec bash "$(dirname "$0")/../../scripts/setup.sh" python3-torch libopenblas0-openmp
