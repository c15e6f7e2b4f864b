package android.content.res;

import android.graphics.drawable.Drawable;
import android.util.DisplayMetrics;

public class Resources {
    @Deprecated
    public Resources(AssetManager assets, DisplayMetrics metrics, Configuration config) { throw new RuntimeException("Stub!"); }

    public final Theme newTheme() { throw new RuntimeException("Stub!"); }

    public Drawable getDrawable(int id, Theme theme) throws NotFoundException { throw new RuntimeException("Stub!"); }

    public final class Theme {
        private Theme() { throw new RuntimeException("Stub!"); }

        public void applyStyle(int resId, boolean force) { throw new RuntimeException("Stub!"); }
    }

    public static class NotFoundException extends RuntimeException {
        public NotFoundException() { throw new RuntimeException("Stub!"); }
    }
}
