#!/usr/bin/env bash
# The differential INI test: the Linux layer's transcript of the cases, fed
# to the Windows half that runs them under Wine and compares.
#   run_differential.sh <linux transcript tool> <wine runner> <windows test>
set -euo pipefail
transcript=$("$1")
"$2" "$3" <<<"$transcript"
