#!/usr/bin/env bash
# Builds the phone-side programs with a real Android SDK:
#   Calvorinth.apk       the desktop viewer app, signed with a key of the builder's own
#   phone-icons-v3.jar   the icon program as a Dalvik executable
# and prints the cmake options that put them into the package.
#
# Needs ANDROID_HOME with platforms/android-35 and a build-tools version that has aapt2, d8,
# zipalign and apksigner; a JDK 17 (javac) and zip. The signing key comes from the environment:
#   CALVORINTH_KEYSTORE        the keystore file (JKS or PKCS#12)
#   CALVORINTH_KEY_ALIAS       the key's alias in it
#   CALVORINTH_KEYSTORE_PASS   the keystore's password
#   CALVORINTH_KEY_PASS        the key's password, when it differs from the keystore's
# The passwords reach apksigner through its env: form, never on a command line or in a file.
#
# Usage: tools/android-sdk-build.sh [--out DIR] [--build-tools VERSION] [--icons-classpath PATH]
#   --out DIR               where the two files go (default: build/android)
#   --build-tools VERSION   a version under $ANDROID_HOME/build-tools (default: the newest)
#   --icons-classpath PATH  more class directories or jars (colon-separated) that the icon
#                           program compiles against; they are not put into its jar

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$root/build/android"
build_tools_version=""
icons_classpath=""
platform_level=35
min_api=26

die() {
    echo "android-sdk-build: $*" >&2
    exit 2
}

while [ $# -gt 0 ]; do
    case "$1" in
        --out) [ $# -ge 2 ] || die "--out needs a folder"; out=$2; shift 2 ;;
        --build-tools) [ $# -ge 2 ] || die "--build-tools needs a version"; build_tools_version=$2; shift 2 ;;
        --icons-classpath) [ $# -ge 2 ] || die "--icons-classpath needs a path"; icons_classpath=$2; shift 2 ;;
        -h|--help) sed -n '2,19p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) die "unknown option: $1 (see --help)" ;;
    esac
done

if [ -z "${ANDROID_HOME:-}" ]; then
    die "ANDROID_HOME is not set: Calvorinth.apk and phone-icons-v3.jar need a real Android SDK (platform $platform_level and build-tools); nothing was built"
fi
[ -d "$ANDROID_HOME" ] || die "ANDROID_HOME=$ANDROID_HOME is not a folder"
android_jar="$ANDROID_HOME/platforms/android-$platform_level/android.jar"
[ -f "$android_jar" ] || die "$android_jar is missing: install the SDK platform $platform_level (sdkmanager \"platforms;android-$platform_level\")"

if [ -z "$build_tools_version" ]; then
    build_tools_version=$(find "$ANDROID_HOME/build-tools" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' 2>/dev/null \
        | sort -V | tail -n 1)
    [ -n "$build_tools_version" ] || die "no build-tools under $ANDROID_HOME/build-tools (sdkmanager \"build-tools;35.0.0\")"
fi
tools="$ANDROID_HOME/build-tools/$build_tools_version"
for tool in aapt2 d8 zipalign apksigner; do
    [ -x "$tools/$tool" ] || die "$tools/$tool is missing"
done
command -v javac >/dev/null || die "javac is missing (a JDK 17)"
command -v zip >/dev/null || die "zip is missing"
command -v unzip >/dev/null || die "unzip is missing"

[ -n "${CALVORINTH_KEYSTORE:-}" ] || die "set CALVORINTH_KEYSTORE to the keystore that signs Calvorinth.apk"
[ -n "${CALVORINTH_KEY_ALIAS:-}" ] || die "set CALVORINTH_KEY_ALIAS to the alias of the signing key"
[ -n "${CALVORINTH_KEYSTORE_PASS:-}" ] || die "set CALVORINTH_KEYSTORE_PASS to the password of the keystore"
[ -f "$CALVORINTH_KEYSTORE" ] || die "CALVORINTH_KEYSTORE=$CALVORINTH_KEYSTORE is not a file"
export CALVORINTH_KEYSTORE_PASS
key_pass_var=CALVORINTH_KEYSTORE_PASS
if [ -n "${CALVORINTH_KEY_PASS:-}" ]; then
    export CALVORINTH_KEY_PASS
    key_pass_var=CALVORINTH_KEY_PASS
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
out=$(cd "$out" && pwd)

# Java 8 language and library, as the phone's runtime offers them from level 26 on.
javac_android=(javac -source 8 -target 8 -encoding UTF-8 -Xlint:-options -bootclasspath "$android_jar")

# --- Calvorinth.apk ---------------------------------------------------------------------------
viewer="$root/android-viewer"
echo "Building Calvorinth.apk with build-tools $build_tools_version"
"$tools/aapt2" compile --dir "$viewer/res" -o "$work/viewer-res.zip"
mkdir -p "$work/viewer-gen" "$work/viewer-classes" "$work/viewer-dex"
"$tools/aapt2" link -o "$work/viewer-unsigned.apk" -I "$android_jar" \
    --manifest "$viewer/AndroidManifest.xml" --java "$work/viewer-gen" "$work/viewer-res.zip"
mapfile -t viewer_sources < <(find "$viewer/src/main/java" "$work/viewer-gen" -name '*.java' | sort)
"${javac_android[@]}" -d "$work/viewer-classes" "${viewer_sources[@]}"
mapfile -t viewer_classes < <(find "$work/viewer-classes" -name '*.class' | sort)
"$tools/d8" --release --min-api "$min_api" --lib "$android_jar" --output "$work/viewer-dex" "${viewer_classes[@]}"
(cd "$work/viewer-dex" && zip -q -X "$work/viewer-unsigned.apk" classes.dex)
"$tools/zipalign" -p -f 4 "$work/viewer-unsigned.apk" "$work/viewer-aligned.apk"
"$tools/apksigner" sign --ks "$CALVORINTH_KEYSTORE" --ks-key-alias "$CALVORINTH_KEY_ALIAS" \
    --ks-pass "env:CALVORINTH_KEYSTORE_PASS" --key-pass "env:$key_pass_var" \
    --out "$out/Calvorinth.apk" "$work/viewer-aligned.apk"
"$tools/apksigner" verify "$out/Calvorinth.apk"

# --- phone-icons-v3.jar -----------------------------------------------------------------------
# The program runs with the scrcpy server on its class path: it is compiled against stand-ins for
# the server's classes (those of android-stubs/icons/src that android.jar does not provide for
# real) and against --icons-classpath, and only its own classes go into the jar.
icons="$root/phone-icons/src/main/java"
[ -d "$icons" ] || die "$icons is missing"
echo "Building phone-icons-v3.jar"
mkdir -p "$work/icons-standins" "$work/icons-classes"
standins_path="$work/icons-standins"
standins_src="$root/android-stubs/icons/src"
if [ -d "$standins_src" ]; then
    unzip -Z1 "$android_jar" > "$work/android-entries.txt"
    standins=()
    while IFS= read -r source; do
        class=${source#"$standins_src"/}
        grep -Fxq "${class%.java}.class" "$work/android-entries.txt" || standins+=("$source")
    done < <(find "$standins_src" -name '*.java' | sort)
    if [ ${#standins[@]} -gt 0 ]; then
        "${javac_android[@]}" -d "$work/icons-standins" "${standins[@]}"
    fi
fi
[ -z "$icons_classpath" ] || standins_path="$standins_path:$icons_classpath"
mapfile -t icons_sources < <(find "$icons" -name '*.java' | sort)
"${javac_android[@]}" -cp "$standins_path" -d "$work/icons-classes" "${icons_sources[@]}"
mapfile -t icons_classes < <(find "$work/icons-classes" -name '*.class' | sort)
d8_classpath=()
IFS=: read -r -a standin_entries <<< "$standins_path"
for entry in "${standin_entries[@]}"; do
    [ -e "$entry" ] && d8_classpath+=(--classpath "$entry")
done
"$tools/d8" --release --min-api "$min_api" --lib "$android_jar" "${d8_classpath[@]}" \
    --output "$out/phone-icons-v3.jar" "${icons_classes[@]}"

echo
echo "Built:"
echo "  $out/Calvorinth.apk"
echo "  $out/phone-icons-v3.jar"
echo "The package carries them when the Windows build is configured with:"
echo "  cmake build/mingw -DCALVORINTH_APK=$out/Calvorinth.apk -DCALVORINTH_PHONE_ICONS_JAR=$out/phone-icons-v3.jar"
