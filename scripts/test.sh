#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds and runs the whole test suite (the image tests cover the IA-32, X64
# and AArch64 images): the host build, the Debian packages and the pip
# install, the same suite under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, then bounded fuzzing
# of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-format.sh
scripts/check-licence.sh
# Warnings are errors in every build below (TOVAN_WERROR=ON in each preset).
# The host suite builds in build-werror/, apart from scripts/build.sh's
# build/, so that neither rebuilds the other's work.
cmake --preset host-werror >/dev/null
cmake --build --preset host-werror
ctest --preset host-werror -j "$(nproc)"

# The Debian packages (build-deb/) and the pip install (build-python/),
# each from a build of its own, checked without installing anything.
tests/packaging/deb-test.sh
tests/packaging/pip-test.sh

# Sanitizers stop at the first report; leaks count as failures.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
for Preset in asan tsan; do
  cmake --preset $Preset >/dev/null
  cmake --build --preset $Preset
  ctest --preset $Preset -j "$(nproc)"
done

fuzz/run-bounded.sh
