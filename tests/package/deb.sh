#!/usr/bin/env bash
# Builds the Debian package from the build tree and checks what it declares,
# and checks that `cmake --install` honours --prefix and DESTDIR. The .deb is
# left in OUT_DIR for install.sh (the CTest fixture "tabrino_deb").
#   deb.sh BUILD_DIR OUT_DIR VERSION WITH_WINDOW(0|1)
set -euo pipefail

build=$1 out=$2 version=$3 window=$4

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# expect_in TEXT NEEDLE WHAT
expect_in() {
  [[ $1 == *"$2"* ]] || fail "$3: \"$2\" missing from: $1"
}

rm -rf "$out"
mkdir -p "$out"

# The files and where they go below the prefix; the window's only when it is built.
layout=(bin/tabrino-cli share/man/man1/tabrino-cli.1.gz)
if ((window)); then
  layout+=(bin/tabrino share/applications/tabrino.desktop
    share/icons/hicolor/scalable/apps/tabrino.svg share/icons/hicolor/48x48/apps/tabrino.png)
fi

echo "== cmake --install with --prefix and DESTDIR"
prefix=/opt/tabrino-package-test-$$
DESTDIR=$out/destdir cmake --install "$build" --prefix "$prefix" >"$out/install.log" 2>&1 ||
  { cat "$out/install.log" >&2; fail "cmake --install"; }
[[ ! -e $prefix ]] || fail "cmake --install wrote to $prefix instead of below DESTDIR"
for f in "${layout[@]}"; do
  [[ -f $out/destdir$prefix/$f ]] || fail "cmake --install did not install $prefix/$f"
done
[[ -x $out/destdir$prefix/bin/tabrino-cli ]] || fail "tabrino-cli is not executable"
rm -rf "$out/destdir"

echo "== cpack -G DEB"
arch=$(dpkg --print-architecture)
deb=$out/tabrino_${version}_${arch}.deb
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; fail "cpack -G DEB"; }
rm -rf "$out/_CPack_Packages"
[[ -f $deb ]] || fail "cpack did not write $deb: $(ls "$out")"

echo "== control fields"
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == tabrino ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture: $(field Architecture)"
[[ $(field Section) == database ]] || fail "Section: $(field Section)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
description=$(field Description)
[[ $(head -n 1 <<<"$description") == "copies the data of one database into another, table by table" ]] ||
  fail "Description's synopsis: $(head -n 1 <<<"$description")"
(($(wc -l <<<"$description") > 3)) || fail "Description has no long text: $description"
! grep -q '.\{81,\}' <<<"$description" || fail "Description has lines over 80 characters"
depends=$(field Depends)
# The pieces loaded at run time, declared by hand, and the libraries that
# dpkg-shlibdeps found in the binaries.
needed=(unixodbc odbcinst odbc-mariadb tdsodbc libc6 libodbc2 libfbclient2 libstdc++6)
if ((window)); then needed+=(libqt6widgets6); fi
names=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ *([^ (|]+).*/\1/')
for d in "${needed[@]}"; do
  grep -qxF "$d" <<<"$names" || fail "Depends lacks $d: $depends"
done
expect_in "$(field Recommends)" firebird3.0-server-core Recommends

echo "== contents and maintainer scripts"
contents=$(dpkg-deb -c "$deb")
for f in "${layout[@]}"; do
  expect_in "$contents" " ./usr/$f" "the package's files"
done
[[ $(grep -c -v '/$' <<<"$contents") -eq ${#layout[@]} ]] || fail "unexpected files in the package: $contents"
# Stripped, as Debian ships programs.
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/bin/tabrino-cli >"$out/tabrino-cli"
file "$out/tabrino-cli" | grep -q ', stripped' || fail "tabrino-cli is not stripped: $(file "$out/tabrino-cli")"
rm -f "$out/tabrino-cli"
mkdir "$out/control"
dpkg-deb -e "$deb" "$out/control"
for s in postinst postrm; do
  [[ -x $out/control/$s ]] || fail "$s missing or not executable"
  sh -n "$out/control/$s" || fail "$s: syntax error"
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
expect_in "$(cat "$out/control/postinst")" "/usr/lib/$multiarch/odbc/libmaodbc.so" postinst
rm -rf "$out/control"

echo "PASS: $deb"
