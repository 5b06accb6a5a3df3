#!/usr/bin/env bash
# Builds the Debian package of Quorva Audio Manager with CPack:
#   bash scripts/package.sh [OUTPUT_DIR]    writes OUTPUT_DIR/quorva-audio-manager_<version>_amd64.deb
# OUTPUT_DIR defaults to the build folder. Run "bash scripts/setup.sh" once before, to install the
# tools and configure the build.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUORVA_BUILD_DIR:-$root/build}"
output="$(realpath -m "${1:-$build}")"

if [ ! -f "$build/CPackConfig.cmake" ]; then
  echo "package: no configured build in $build; run bash scripts/setup.sh first" >&2
  exit 2
fi
cmake --build "$build" -j2 --target quorva-audio-manager quorvactl quorva-devsim \
  quorva_data quorva_icons quorva_man_pages quorva_changelog
mkdir -p "$output"
# The package's files are staged under the output folder, so separate outputs never share them.
(cd "$output" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$output" >cpack.log 2>&1) || {
  cat "$output/cpack.log" >&2
  exit 1
}
package=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' "$output/cpack.log" | tail -n 1)
if [ -z "$package" ] || [ ! -f "$package" ]; then
  cat "$output/cpack.log" >&2
  echo "package: CPack reported no package" >&2
  exit 1
fi
echo "$package"
