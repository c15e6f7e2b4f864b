package app.calvorinth.icons;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Base64;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

import org.junit.Test;

public class IconProgramTest {
    static final class NameNotFoundException extends Exception {
        private static final long serialVersionUID = 1L;

        NameNotFoundException(String message) {
            super(message);
        }
    }

    /** A phone whose package manager and resources are maps; every call is recorded. */
    static final class FakePhone implements IconSource {
        int sdk = 34;
        RuntimeException contextFailure;
        final Map<String, InstalledApp> installed = new HashMap<>();
        final Map<String, byte[]> declared = new HashMap<>();   // package -> PNG of its declared icon
        final Map<String, byte[]> apks = new HashMap<>();       // first APK path -> PNG of the manifest's icon
        final List<String> calls = new ArrayList<>();

        @Override
        public int sdkInt() {
            return sdk;
        }

        @Override
        public void prepareContext() {
            calls.add("context");
            if (contextFailure != null) throw contextFailure;
        }

        @Override
        public InstalledApp lookup(String packageName) throws Exception {
            calls.add("lookup " + packageName);
            InstalledApp app = installed.get(packageName);
            if (app == null) throw new NameNotFoundException(packageName);
            return app;
        }

        @Override
        public byte[] declaredIcon(String packageName, int iconResource) {
            calls.add("declared " + packageName + " " + iconResource);
            byte[] png = declared.get(packageName);
            if (png == null) throw new RuntimeException("Resource ID #0x" + Integer.toHexString(iconResource));
            return png;
        }

        @Override
        public byte[] apkIcon(List<String> apkPaths) {
            calls.add("apk " + apkPaths);
            if (apkPaths.isEmpty() || !apks.containsKey(apkPaths.get(0))) throw new IllegalStateException("No APK assets");
            byte[] png = apks.get(apkPaths.get(0));
            if (png == null) throw new IllegalStateException("No application icon");
            return png;
        }

        void install(String name, int icon, byte[] declaredPng, byte[] apkPng) {
            String base = "/data/app/" + name + "/base.apk";
            installed.put(name, new InstalledApp(icon, Arrays.asList(base, "/data/app/" + name + "/split_config.apk")));
            if (declaredPng != null) declared.put(name, declaredPng);
            apks.put(base, apkPng);
        }
    }

    static byte[] png(String marker) {
        return ("\u0089PNG" + marker).getBytes(StandardCharsets.ISO_8859_1);
    }

    static String icon(String name, byte[] png) {
        return "PHONE_ICON\t" + name + "\t" + Base64.getEncoder().encodeToString(png);
    }

    static List<String> run(FakePhone phone, String... args) {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        PrintStream out = new PrintStream(bytes, false, StandardCharsets.UTF_8);
        new IconProgram(phone, out).run(args);
        String text = bytes.toString(StandardCharsets.UTF_8);
        assertTrue("every line ends with a line feed: " + text, text.isEmpty() || text.endsWith("\n"));
        return text.isEmpty() ? new ArrayList<>() : Arrays.asList(text.split("\n", -1)).subList(0, text.split("\n", -1).length - 1);
    }

    FakePhone phone() {
        FakePhone phone = new FakePhone();
        phone.install("org.example.maps", 0x7f010001, png("maps"), png("maps-apk"));
        phone.install("org.example.plain", 0, null, png("plain-apk"));       // declares no icon
        phone.install("org.example.broken", 0x7f010002, null, png("broken-apk"));  // its resource fails to load
        phone.install("org.example.blank", 0, null, null);                    // no icon anywhere
        return phone;
    }

    @Test
    public void packageModeOnCurrentAndroid() {
        FakePhone phone = phone();
        List<String> lines = run(phone, "org.example.maps", "org.example.plain", "org.example.broken", "org.example.blank",
                "org.example.gone", "not-a-package");
        assertEquals(Arrays.asList(
                icon("org.example.maps", png("maps")),
                icon("org.example.plain", png("plain-apk")),
                icon("org.example.broken", png("broken-apk")),
                "PHONE_ICON_ERROR\torg.example.blank\tIllegalStateException: No application icon",
                "PHONE_ICON_ERROR\torg.example.gone\tNameNotFoundException: org.example.gone"), lines);
        // The direct way first; the installed APK files (base, then splits) only when it fails.
        assertEquals(Arrays.asList("context",
                "lookup org.example.maps", "declared org.example.maps " + 0x7f010001,
                "lookup org.example.plain", "apk [/data/app/org.example.plain/base.apk, /data/app/org.example.plain/split_config.apk]",
                "lookup org.example.broken", "declared org.example.broken " + 0x7f010002,
                "apk [/data/app/org.example.broken/base.apk, /data/app/org.example.broken/split_config.apk]",
                "lookup org.example.blank", "apk [/data/app/org.example.blank/base.apk, /data/app/org.example.blank/split_config.apk]",
                "lookup org.example.gone"), phone.calls);
    }

    @Test
    public void androidVersionRule() {
        int[][] cases = {{29, 1}, {30, 1}, {31, 0}, {34, 0}};
        for (int[] c : cases) {
            FakePhone phone = phone();
            phone.sdk = c[0];
            List<String> lines = run(phone, "org.example.maps", "org.example.gone");
            if (c[1] == 1) {
                assertEquals("sdk " + c[0], Arrays.asList(
                        "PHONE_ICON_ERROR\torg.example.maps\tIllegalStateException: Use installed APK resources on Android 11",
                        "PHONE_ICON_ERROR\torg.example.gone\tIllegalStateException: Use installed APK resources on Android 11"), lines);
                assertEquals("sdk " + c[0], Arrays.asList("context"), phone.calls);
            } else {
                assertEquals("sdk " + c[0], icon("org.example.maps", png("maps")), lines.get(0));
                assertEquals("sdk " + c[0], 2, lines.size());
            }
        }
    }

    @Test
    public void withoutContext() {
        FakePhone phone = phone();
        phone.contextFailure = new RuntimeException("boom", new NoSuchFieldException("mBoundApplication"));
        List<String> lines = run(phone, "org.example.maps", "org.example.plain");
        assertEquals(Arrays.asList(
                "PHONE_ICON_ERROR\tcontext\tNoSuchFieldException: mBoundApplication",
                "PHONE_ICON_ERROR\torg.example.maps\tIllegalStateException: No package context",
                "PHONE_ICON_ERROR\torg.example.plain\tIllegalStateException: No package context"), lines);
        assertEquals(Arrays.asList("context"), phone.calls);
    }

    @Test
    public void apkMode() {
        FakePhone phone = phone();
        phone.sdk = 30;  // the route the bridge takes on Android 11
        List<String> lines = run(phone, "--apk", "org.example.maps", "/data/app/org.example.maps/base.apk",
                "/data/app/org.example.maps/split_config.apk", "--apk", "org.example.other", "/data/app/nowhere/base.apk",
                "--apk", "org.example.blank", "/data/app/org.example.blank/base.apk", "--apk", "org.example.none",
                "--apk", "bad name", "/data/app/org.example.plain/base.apk");
        assertEquals(Arrays.asList(
                icon("org.example.maps", png("maps-apk")),
                "PHONE_ICON_ERROR\torg.example.other\tIllegalStateException: No APK assets",
                "PHONE_ICON_ERROR\torg.example.blank\tIllegalStateException: No application icon",
                "PHONE_ICON_ERROR\torg.example.none\tIllegalStateException: No APK assets"), lines);
        // No context and no package manager in APK mode.
        assertEquals(Arrays.asList(
                "apk [/data/app/org.example.maps/base.apk, /data/app/org.example.maps/split_config.apk]",
                "apk [/data/app/nowhere/base.apk]", "apk [/data/app/org.example.blank/base.apk]", "apk []"), phone.calls);
    }
}
