package app.calvorinth.icons;

import java.util.ArrayList;
import java.util.List;
import java.util.regex.Pattern;

/**
 * The program's command line: package names (package mode), or groups of "--apk", a package name
 * and that package's APK paths (APK mode). Arguments that are not package names are skipped.
 */
public final class IconArguments {
    public static final String APK_FLAG = "--apk";
    private static final Pattern PACKAGE = Pattern.compile("[A-Za-z0-9_]+(\\.[A-Za-z0-9_]+)+");

    public final boolean apkMode;
    public final List<IconRequest> requests;

    private IconArguments(boolean apkMode, List<IconRequest> requests) {
        this.apkMode = apkMode;
        this.requests = requests;
    }

    public static boolean isPackageName(String text) {
        return text != null && PACKAGE.matcher(text).matches();
    }

    public static IconArguments parse(String[] args) {
        List<IconRequest> requests = new ArrayList<>();
        if (args.length == 0 || !APK_FLAG.equals(args[0])) {
            for (String arg : args) {
                if (isPackageName(arg)) requests.add(new IconRequest(arg, new ArrayList<>()));
            }
            return new IconArguments(false, requests);
        }
        int i = 0;
        while (i < args.length) {
            if (!APK_FLAG.equals(args[i])) {
                ++i;
                continue;
            }
            String packageName = i + 1 < args.length ? args[i + 1] : "";
            i += 2;
            List<String> paths = new ArrayList<>();
            while (i < args.length && !APK_FLAG.equals(args[i])) paths.add(args[i++]);
            if (isPackageName(packageName)) requests.add(new IconRequest(packageName, paths));
        }
        return new IconArguments(true, requests);
    }
}
