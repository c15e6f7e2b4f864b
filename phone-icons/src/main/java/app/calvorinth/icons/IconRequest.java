package app.calvorinth.icons;

import java.util.Collections;
import java.util.List;
import java.util.Objects;

/** One package to render and, in APK mode, the APK files to read it from. */
public final class IconRequest {
    public final String packageName;
    public final List<String> apkPaths;

    public IconRequest(String packageName, List<String> apkPaths) {
        this.packageName = packageName;
        this.apkPaths = Collections.unmodifiableList(apkPaths);
    }

    @Override
    public boolean equals(Object other) {
        if (!(other instanceof IconRequest)) return false;
        IconRequest that = (IconRequest) other;
        return packageName.equals(that.packageName) && apkPaths.equals(that.apkPaths);
    }

    @Override
    public int hashCode() {
        return Objects.hash(packageName, apkPaths);
    }

    @Override
    public String toString() {
        return packageName + apkPaths;
    }
}
