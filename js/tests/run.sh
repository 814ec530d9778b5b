#!/usr/bin/env bash
# The JavaScript package's tests (ctest -L js): builds the package with
# emscripten into BUILD_DIR (js/build.sh), checks that its tarball installs
# into an empty project offline, and runs the Node tests and the browser
# test (headless Chromium).
#
#   js/tests/run.sh BUILD_DIR PLAYER FLOAT_ORACLE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_dir=$1
export TEMBRA_BINARY=$2 TEMBRA_FLOAT_ORACLE=$3
"$here/../build.sh" "$build_dir"
export TEMBRA_JS_PACKAGE=$build_dir/package

# What npm pack made installs with no network: the package has no dependencies.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tembra-npm.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
tarball=$(ls "$build_dir"/tembra-*.tgz)
(cd "$scratch" && echo '{"name":"scratch","private":true,"type":"module"}' >package.json &&
 npm install --offline --no-audit --no-fund --silent "$tarball" &&
 node -e "import('tembra').then(async (t) => { await t.decode(new Uint8Array(1)).catch((e) => { if (e.code !== 'NO_AUDIO') throw e; }); })")
echo "npm pack output installs offline: ok"

node --test --test-reporter=spec "$here/package.test.mjs" "$here/browser.test.mjs"
