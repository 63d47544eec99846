# VASK as an installed command: `cmake --install` of the build that made the
# program under test, into a temporary prefix, gives bin/vask and
# share/man/man1/vask.1; the page renders without a warning through groff and
# man, shows every error code of its table, and man finds it by name under the
# prefix. `cpack -G DEB` makes a package with the same two files (the page
# compressed) and the control fields Debian expects.
#
# Installing that package on this machine (dpkg -i, vask --version, man vask,
# dpkg -r) changes the system, so it runs only when asked for with
# VASK_E2E_DPKG_INSTALL=1, as root, where no vask package is installed yet.
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

BUILD=$(dirname "$VASK")
[[ -f $BUILD/cmake_install.cmake ]] || fail "$BUILD is not a CMake build directory (no cmake_install.cmake)"
for tool in cmake groff man gzip; do
    command -v "$tool" >/dev/null || fail "the tool $tool is missing (install cmake, groff-base, man-db)"
done
export MANPAGER=cat PAGER=cat MANWIDTH=80

# expect_clean_page WHAT PAGE: no warning from groff -ww nor from man --warnings.
expect_clean_page() {
    local what=$1 page=$2
    groff -ww -man -z "$page" 2>"$WORK/groff.err" || fail "$what: groff -man failed: $(cat "$WORK/groff.err")"
    [[ ! -s $WORK/groff.err ]] || fail "$what: groff -ww -man -z warns:
$(cat "$WORK/groff.err")"
    man --warnings -l "$page" >"$WORK/page.txt" 2>"$WORK/man.err" || fail "$what: man -l failed: $(cat "$WORK/man.err")"
    [[ ! -s $WORK/man.err ]] || fail "$what: man --warnings -l warns:
$(cat "$WORK/man.err")"
}

check "cmake --install into a temporary prefix: bin/vask and share/man/man1/vask.1"
PREFIX=$WORK/prefix
cmake --install "$BUILD" --prefix "$PREFIX" >install.log 2>&1 || fail "cmake --install failed:
$(cat install.log)"
[[ -x $PREFIX/bin/vask ]] || fail "no executable $PREFIX/bin/vask:
$(cat install.log)"
PAGE=$PREFIX/share/man/man1/vask.1
[[ -f $PAGE ]] || fail "no $PAGE:
$(cat install.log)"
installed=$(find "$PREFIX" -type f | sed "s|^$PREFIX/||" | sort | tr '\n' ' ')
[[ $installed == "bin/vask share/man/man1/vask.1 " ]] || fail "installed files: $installed"
version=$("$PREFIX/bin/vask" --version) || fail "the installed vask --version failed"
[[ $version =~ ^VASK\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "the installed vask --version printed '$version'"

check "the page renders without a warning and shows every code of its table"
expect_clean_page "the installed page" "$PAGE"
# The table's entries are ".BR CODE \" (status N)\"" (tests/host/man_page_test.cpp
# holds them to the program's catalogue); each must reach the rendered page.
mapfile -t entries < <(sed -nE 's/^\.BR ([0-9]+) " \((status [0-9]+|window only)\)"$/\1 (\2)/p' "$PAGE")
((${#entries[@]} >= 50)) || fail "the page's table of error codes has ${#entries[@]} entries"
for entry in "${entries[@]}"; do
    grep -qE "^ +${entry//(/\\(}$" "$WORK/page.txt" || fail "the rendered page lacks the entry '$entry'"
done
for section in NAME SYNOPSIS OPTIONS "HOST OPTIONS" DRIVES "BATCH MODE" INTERFACE "SAFETY AND RECOVERY" \
    "EXIT STATUS" ENVIRONMENT FILES EXAMPLES; do
    grep -qx "$section" "$WORK/page.txt" || fail "the rendered page has no section $section"
done
for text in "--compare" "--copy-compare" "VASK_DRIVES" "NO_COLOR" "Compare error at offset"; do
    grep -qF -- "$text" "$WORK/page.txt" || fail "the rendered page does not mention $text"
done

check "man finds the page by name under the prefix"
found=$(MANPATH=$PREFIX/share/man man -w vask 2>&1) || fail "man -w vask under the prefix: $found"
[[ $found == "$PAGE" ]] || fail "man -w vask found '$found', not $PAGE"
MANPATH=$PREFIX/share/man man vask >byname.txt 2>&1 || fail "man vask under the prefix failed: $(cat byname.txt)"
grep -qE "vask +- +copy, +back +up" byname.txt || fail "man vask shows: $(head -5 byname.txt)"

check "cpack -G DEB: a package of the program and its compressed page"
if ! command -v cpack >/dev/null || ! command -v dpkg-deb >/dev/null; then
    skip "cpack or dpkg-deb is missing"
    pass
    exit 0
fi
cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK/pkg" >cpack.log 2>&1 || fail "cpack -G DEB failed:
$(cat cpack.log)"
mapfile -t debs < <(find "$WORK/pkg" -maxdepth 1 -name 'vask_*.deb')
((${#debs[@]} == 1)) || fail "cpack made ${#debs[@]} packages:
$(cat cpack.log)"
DEB=${debs[0]}
contents=$(dpkg-deb -c "$DEB" | awk '$1 !~ /^d/ {print $6}' | sort | tr '\n' ' ')
[[ $contents == "./usr/bin/vask ./usr/share/man/man1/vask.1.gz " ]] || fail "the package holds: $contents"
field() { dpkg-deb -f "$DEB" "$1"; }
[[ $(field Package) == vask ]] || fail "Package: $(field Package)"
[[ $(field Version) == "${version#VASK }" ]] || fail "Version $(field Version), but vask --version says $version"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"
[[ $(field Depends) == *libc6* ]] || fail "Depends '$(field Depends)' does not name libc6"
[[ -n $(field Section) && -n $(field Priority) ]] || fail "no Section or Priority"
description=$(field Description)
[[ $(wc -l <<<"$description") -ge 2 ]] || fail "no extended Description: $description"
awk 'length > 80 { exit 1 }' <<<"$description" || fail "Description lines longer than 80 characters"
dpkg-deb -x "$DEB" unpacked
gzip -dc unpacked/usr/share/man/man1/vask.1.gz | cmp -s - "$PAGE" || fail "the packaged page is not the installed one"
"$WORK/unpacked/usr/bin/vask" --version >/dev/null || fail "the packaged vask does not run"

check "dpkg -i, vask --version, man vask, dpkg -r"
if [[ ${VASK_E2E_DPKG_INSTALL:-0} != 1 ]]; then
    skip "installing the package changes this machine; set VASK_E2E_DPKG_INSTALL=1 to run it"
elif ((EUID != 0)) || ! command -v dpkg >/dev/null; then
    skip "needs root and dpkg"
elif dpkg-query -W -f='${Status}' vask 2>/dev/null | grep -q installed; then
    skip "a vask package is installed already; it is left alone"
elif [[ -e /usr/bin/vask ]]; then
    skip "/usr/bin/vask exists already; it is left alone"
else
    on_cleanup "dpkg -r vask"
    dpkg -i "$DEB" >dpkg.log 2>&1 || fail "dpkg -i failed: $(cat dpkg.log)"
    [[ $(/usr/bin/vask --version) == "$version" ]] || fail "/usr/bin/vask --version: $(/usr/bin/vask --version)"
    [[ $(command -v vask) == /usr/bin/vask ]] || fail "vask on the PATH is $(command -v vask)"
    man vask >system.txt 2>&1 || fail "man vask failed: $(cat system.txt)"
    grep -qE "vask +- +copy, +back +up" system.txt || fail "man vask shows: $(head -5 system.txt)"
    dpkg -r vask >>dpkg.log 2>&1 || fail "dpkg -r failed: $(cat dpkg.log)"
    [[ ! -e /usr/bin/vask && ! -e /usr/share/man/man1/vask.1.gz ]] || fail "dpkg -r left files behind"
    if dpkg-query -W -f='${Status}' vask 2>/dev/null | grep -q 'ok installed'; then
        fail "dpkg -r: the package is still installed"
    fi
    echo "installed, run, read and removed again:"
    sed 's/^/    /' dpkg.log
fi

pass
