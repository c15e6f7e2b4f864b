package app.calvorinth.icons;

import java.io.PrintStream;

/** Renders the requested icons through an IconSource and prints one line for each. */
public final class IconProgram {
    /** Android 11: package contexts of other apps are not usable from app_process there. */
    static final int LAST_APK_ONLY_SDK = 30;
    static final String OLD_ANDROID = "Use installed APK resources on Android 11";
    static final String NO_CONTEXT = "No package context";
    static final String NO_DECLARED_ICON = "No declared icon resource";

    private final IconSource source;
    private final PrintStream out;

    public IconProgram(IconSource source, PrintStream out) {
        this.source = source;
        this.out = out;
    }

    public void run(String[] args) {
        IconArguments arguments = IconArguments.parse(args);
        if (arguments.apkMode) {
            for (IconRequest request : arguments.requests) apkMode(request);
        } else {
            packageMode(arguments);
        }
        out.flush();
    }

    private void packageMode(IconArguments arguments) {
        boolean context = false;
        try {
            source.prepareContext();
            context = true;
        } catch (Throwable failure) {
            out.print(IconLines.error(IconLines.CONTEXT, failure));
        }
        boolean oldAndroid = source.sdkInt() <= LAST_APK_ONLY_SDK;
        for (IconRequest request : arguments.requests) {
            String name = request.packageName;
            if (oldAndroid) {
                out.print(IconLines.error(name, new IllegalStateException(OLD_ANDROID)));
            } else if (!context) {
                out.print(IconLines.error(name, new IllegalStateException(NO_CONTEXT)));
            } else {
                packageIcon(name);
            }
        }
    }

    private void packageIcon(String name) {
        IconSource.InstalledApp app;
        try {
            app = source.lookup(name);
        } catch (Throwable failure) {
            out.print(IconLines.error(name, failure));
            return;
        }
        try {
            if (app.iconResource == 0) throw new IllegalStateException(NO_DECLARED_ICON);
            out.print(IconLines.icon(name, source.declaredIcon(name, app.iconResource)));
            return;
        } catch (Throwable direct) {
            // The installed APK files below are the other way to the same icon.
        }
        try {
            out.print(IconLines.icon(name, source.apkIcon(app.apkPaths)));
        } catch (Throwable failure) {
            out.print(IconLines.error(name, failure));
        }
    }

    private void apkMode(IconRequest request) {
        try {
            out.print(IconLines.icon(request.packageName, source.apkIcon(request.apkPaths)));
        } catch (Throwable failure) {
            out.print(IconLines.error(request.packageName, failure));
        }
    }
}
