#!/usr/bin/env bash
# The time between two jobs on one board under Slurm, with the recipe of
# contrib/slurm/ on a one-host cluster (needs root): 40 jobs of one board on
# four boards, the gaps' min/median/max beside the target of 1 s.
#   bench/suite/slurm_gap_bench.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
TK_SLURM_JOBS=${TK_SLURM_JOBS:-40} bash "$here/../../tests/slurm/boards_as_gres_test.sh" "$1" 2>/dev/null | tail -n 1
echo "target: between two jobs on one board at most 1 s (median)"
