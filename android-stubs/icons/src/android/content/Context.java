package android.content;

import android.content.pm.PackageManager;
import android.content.res.Resources;

public abstract class Context {
    public static final int CONTEXT_IGNORE_SECURITY = 0x00000002;

    public Context() { throw new RuntimeException("Stub!"); }

    public abstract PackageManager getPackageManager();

    public abstract Resources getResources();

    public abstract Resources.Theme getTheme();

    public abstract Context createPackageContext(String packageName, int flags)
            throws PackageManager.NameNotFoundException;
}
