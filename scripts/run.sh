#!/usr/bin/env bash
# Sets up a fresh machine if needed, builds the K4L plug-ins (VST3, LV2, Standalone) and the
# k4l-render tool, then renders the demo in the repository folder: k4l-demo-dry.wav,
# k4l-demo.wav and k4l-demo.png, with the summary on the terminal.
#   scripts/run.sh            (K4L_BUILD_DIR overrides the build folder, default ./build)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${K4L_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)" --target K4L_All k4l-render

artefacts="$build/K4L_artefacts/Release"
echo
echo "Built:"
echo "  VST3        $artefacts/VST3/K4L.vst3"
echo "  LV2         $artefacts/LV2/K4L.lv2"
echo "  Standalone  $artefacts/Standalone/K4L"
echo "  k4l-render  $build/tools/k4l-render/k4l-render"
echo
echo "Install:  cmake --install \"$build\" --prefix ~/.local --strip, then link the bundles into ~/.lv2"
echo "          and ~/.vst3, or make a Debian package: (cd \"$build\" && cpack -G DEB). See the README."
echo
echo "Rendering the demo:"
cd "$root"
"$build/tools/k4l-render/k4l-render"
