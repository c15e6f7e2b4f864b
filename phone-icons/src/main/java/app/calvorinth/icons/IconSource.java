package app.calvorinth.icons;

import java.util.List;

/** What the program asks of Android; the phone's implementation is AndroidIconSource. */
public interface IconSource {
    /** The platform's API level. */
    int sdkInt();

    /** Prepares the run-time environment and the application context app_process lacks. */
    void prepareContext() throws Exception;

    /** The package manager's record of an installed package; fails for an unknown package. */
    InstalledApp lookup(String packageName) throws Exception;

    /** The app's declared icon resource, loaded through its own package context, as a PNG. */
    byte[] declaredIcon(String packageName, int iconResource) throws Exception;

    /** The application icon named by the manifest of the given APK files, as a PNG. */
    byte[] apkIcon(List<String> apkPaths) throws Exception;

    /** What the program needs from an installed package's record. */
    final class InstalledApp {
        public final int iconResource;
        /** The base APK, then the split APKs. */
        public final List<String> apkPaths;

        public InstalledApp(int iconResource, List<String> apkPaths) {
            this.iconResource = iconResource;
            this.apkPaths = apkPaths;
        }
    }
}
