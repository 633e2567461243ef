#!/usr/bin/env bash
# Self-correlation of 1,000 targets against 500 peers over ~1,000 dates, side by side with
# its strongest NumPy form (selfcorr_numpy_matmul.py beside this file: six matrix products
# over 0/1 masks, Debian's OpenBLAS on every thread). Alternates the two in one session,
# prints each figure with the load average beside it, then the medians and their ratio.
#   bench/alphas/selfcorr_vs_numpy.sh [rounds]    (5 when not given)
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-5}

missing=()
for p in python3-numpy libopenblas0-pthread; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "selfcorr_vs_numpy: installing ${missing[*]}"
  SUDO=""; [[ $(id -u) == 0 ]] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

scripts/build.sh bench_alphas >/dev/null
bench=${ZYQ_BUILD_DIR:-build}/bench/alphas/bench_alphas
name=BM_SelfCorrelationTargetsAgainstPool

load() { cut -d' ' -f1 /proc/loadavg; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

numpy=()
ours=()
for ((i = 1; i <= rounds; i++)); do
  l=$(load)
  s=$(/usr/bin/python3 bench/alphas/selfcorr_numpy_matmul.py | sed -n 's/.*numpy_matmul=\([0-9.]*\)s.*/\1/p')
  numpy+=("$s")
  echo "round $i: numpy matmul $s s (load average $l)"
  l=$(load)
  s=$("$bench" --benchmark_filter="$name" --benchmark_format=csv 2>/dev/null |
    awk -F, -v n="\"$name" 'index($0, n) == 1 {printf "%.4f", $3 / 1000}')
  ours+=("$s")
  echo "round $i: ours         $s s (load average $l)"
done
mn=$(median "${numpy[@]}")
mo=$(median "${ours[@]}")
echo "median of $rounds: numpy matmul $mn s, ours $mo s; ours is $(awk -v a="$mn" -v b="$mo" 'BEGIN {printf "%.2f", a / b}')x faster"
