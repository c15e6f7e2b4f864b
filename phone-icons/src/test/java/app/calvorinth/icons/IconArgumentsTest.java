package app.calvorinth.icons;

import static org.junit.Assert.assertEquals;

import java.util.Arrays;
import java.util.List;

import org.junit.Test;

public class IconArgumentsTest {
    private static IconRequest request(String name, String... paths) {
        return new IconRequest(name, Arrays.asList(paths));
    }

    private static final class Case {
        final String name;
        final String[] args;
        final boolean apkMode;
        final List<IconRequest> requests;

        Case(String name, String[] args, boolean apkMode, IconRequest... requests) {
            this.name = name;
            this.args = args;
            this.apkMode = apkMode;
            this.requests = Arrays.asList(requests);
        }
    }

    private static String[] args(String... args) {
        return args;
    }

    @Test
    public void parsesBothModes() {
        Case[] cases = {
            new Case("nothing", args(), false),
            new Case("packages", args("org.example.maps", "com.android.chrome"), false,
                    request("org.example.maps"), request("com.android.chrome")),
            new Case("not package names skipped", args("maps", "org.example.maps", "org..x", ".org.x", "org.x.", "org.x;id",
                    "org.ex-ample", "", "org.x y"), false, request("org.example.maps")),
            new Case("digits and underscores", args("1org.2_x", "_a._b"), false, request("1org.2_x"), request("_a._b")),
            new Case("--apk later is a package-mode argument", args("org.x.y", "--apk", "org.a.b", "/data/app/a.apk"), false,
                    request("org.x.y"), request("org.a.b")),
            new Case("apk groups", args("--apk", "org.a.b", "/data/app/a/base.apk", "/data/app/a/split.apk",
                    "--apk", "org.c.d", "/system/app/C/C.apk"), true,
                    request("org.a.b", "/data/app/a/base.apk", "/data/app/a/split.apk"),
                    request("org.c.d", "/system/app/C/C.apk")),
            new Case("apk group without paths", args("--apk", "org.a.b"), true, request("org.a.b")),
            new Case("apk group with a bad name skipped", args("--apk", "bad", "/data/app/x.apk", "--apk", "org.c.d", "/p.apk"), true,
                    request("org.c.d", "/p.apk")),
            new Case("apk flag alone", args("--apk"), true),
            // A flag where the package should be is no package: its group runs to the next flag.
            new Case("two flags in a row", args("--apk", "--apk", "org.c.d", "/p.apk", "--apk", "org.e.f"), true, request("org.e.f")),
        };
        for (Case c : cases) {
            IconArguments parsed = IconArguments.parse(c.args);
            assertEquals(c.name, c.apkMode, parsed.apkMode);
            assertEquals(c.name, c.requests, parsed.requests);
        }
    }
}
