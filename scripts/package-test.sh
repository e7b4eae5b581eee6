#!/usr/bin/env bash
# Builds the Debian package from a Release build (warnings as errors),
# checks its control fields, unpacks it into a scratch root and runs the
# installed programs from there: vpc --version, omftool --version, the main
# job of the operator guide as the installed guide shows it, ROMSMITH.EXE
# from share/ under vpc --x86, the installed manual pages and completion.
# Also checks that cmake --install honours another prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
build="$root/build/package"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DROMSMITH_BENCH=OFF \
  -DROMSMITH_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
rm -f "$build"/romsmith_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(echo "$build"/romsmith_*.deb)
echo "package: $(basename "$deb")"

fail() { echo "package test: $*" >&2; exit 1; }
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture $(field Architecture)"
for lib in libunicorn libpng libstdc++6 libc6 console-data; do
  [[ "$(field Depends)" == *"$lib"* ]] || fail "Depends does not name $lib: $(field Depends)"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg -x "$deb" "$scratch/root"
usr="$scratch/root/usr"
for f in bin/vpc bin/omftool share/romsmith/ROMSMITH.EXE share/man/man1/vpc.1.gz \
         share/man/man1/omftool.1.gz share/man/man8/romsmith.8.gz share/doc/romsmith/operator.md \
         share/bash-completion/completions/vpc share/bash-completion/completions/omftool; do
  [ -e "$usr/$f" ] || fail "the package has no /usr/$f"
done
export PATH="$usr/bin:$PATH"
[ "$(command -v vpc)" = "$usr/bin/vpc" ] || fail "vpc is not the package's"
vpc --version
omftool --version

echo "== the main job, as the installed operator guide shows it"
mkdir "$scratch/run"
awk '/^## Building an update and running it/ {f = 1} f && /^```sh$/ {b = 1; next}
     b && /^```$/ {exit} b {print}' "$usr/share/doc/romsmith/operator.md" >"$scratch/main-job.sh"
[ -s "$scratch/main-job.sh" ] || fail "no main job in the installed guide"
status=0
(cd "$scratch/run" && printf 'y\ny\n' | sh -e "$scratch/main-job.sh" >main-job.log) || status=$?
[ "$status" -eq 240 ] || { cat "$scratch/run/main-job.log"; fail "the main job ended with $status, not 240"; }
grep -q "Flash memory programmed." "$scratch/run/main-job.log" || fail "the main job did not program"

echo "== the installed ROMSMITH.EXE under vpc --x86"
mkdir "$scratch/x86" && cp "$usr/share/romsmith/ROMSMITH.EXE" "$scratch/x86/"
status=0
(cd "$scratch/x86" && vpc --x86 ROMSMITH.EXE /INFO >info.log) || status=$?
[ "$status" -eq 8 ] || fail "ROMSMITH.EXE /INFO under vpc --x86 ended with $status, not 8"

echo "== the installed manual pages and completion"
"$root/tools/man/lint.sh" "$usr"/share/man/man*/*.gz
"$root/tools/completion/check.sh" "$usr/bin" "$usr/share/bash-completion/completions"

echo "== cmake --install --prefix"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for f in bin/vpc bin/omftool share/romsmith/ROMSMITH.EXE share/man/man1/vpc.1.gz \
         share/doc/romsmith/README.md share/bash-completion/completions/omftool; do
  [ -e "$scratch/prefix/$f" ] || fail "cmake --install --prefix left out $f"
done
echo "package test passed"
