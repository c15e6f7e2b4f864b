# Sourced by the Wine tests, not run: fresh_wine_prefix DIR makes DIR a new Wine prefix of the
# test's own. The first prefix of a Wine version is made once with wineboot (the slow part, some
# 20 s) into build/wine-template-<version>; every test copies it, so tests that run side by side
# share nothing and none pays wineboot again.
fresh_wine_prefix() {
  local dir=$1 root template
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  template="$root/build/wine-template-$(wine --version | tr -c 'A-Za-z0-9.\n-' _)"
  mkdir -p "$root/build"
  (
    flock 9
    if [ ! -f "$template/.complete" ]; then
      rm -rf "$template"
      WINEPREFIX="$template" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 || true
      WINEPREFIX="$template" wineserver -w
      [ -f "$template/system.reg" ] || { echo "wine-prefix: wineboot made no prefix in $template" >&2; exit 1; }
      touch "$template/.complete"
    fi
  ) 9>"$root/build/wine-template.lock" || return 1
  rm -rf "$dir"
  cp -a "$template" "$dir"
  rm -f "$dir/.complete"
}
