package android.view;

import android.graphics.Insets;

public final class WindowInsets {
    WindowInsets() { throw new RuntimeException("Stub!"); }

    public Insets getInsets(int typeMask) { throw new RuntimeException("Stub!"); }

    @Deprecated
    public int getSystemWindowInsetLeft() { throw new RuntimeException("Stub!"); }

    @Deprecated
    public int getSystemWindowInsetTop() { throw new RuntimeException("Stub!"); }

    @Deprecated
    public int getSystemWindowInsetRight() { throw new RuntimeException("Stub!"); }

    @Deprecated
    public int getSystemWindowInsetBottom() { throw new RuntimeException("Stub!"); }

    public static final class Type {
        Type() { throw new RuntimeException("Stub!"); }

        public static int systemBars() { throw new RuntimeException("Stub!"); }

        public static int ime() { throw new RuntimeException("Stub!"); }

        public static int displayCutout() { throw new RuntimeException("Stub!"); }
    }
}
