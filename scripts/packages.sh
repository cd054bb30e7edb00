# shellcheck shell=bash
# Debian packages whose files the corpora use (sourced, not run:
# scripts/make-real-corpus, scripts/make-noises).
#
#   unpack_packages WHO WORK PACKAGE...
#
# fetches each PACKAGE with apt-get download into WORK/debs (once) and
# unpacks it with dpkg-deb -x into WORK/root/PACKAGE (once; through a
# temporary folder, so an interrupted unpacking is done again); nothing is
# installed. A failed download ends the calling script with a message
# starting "WHO: ".
unpack_packages() {
  local who=$1 work=$2 p
  shift 2
  mkdir -p "$work/debs" "$work/root"
  for p in "$@"; do
    if ! ls "$work/debs/${p}_"*.deb >/dev/null 2>&1; then
      (cd "$work/debs" && apt-get download -q "$p" >/dev/null 2>&1) ||
        { echo "$who: apt-get download $p failed" >&2; exit 1; }
    fi
    if [ ! -d "$work/root/$p" ]; then
      rm -rf "$work/root/$p.tmp"
      mkdir -p "$work/root/$p.tmp"
      dpkg-deb -x "$(ls "$work/debs/${p}_"*.deb | sort | tail -n 1)" "$work/root/$p.tmp"
      mv "$work/root/$p.tmp" "$work/root/$p"
    fi
  done
}
