package android.util;

public class DisplayMetrics {
    public DisplayMetrics() { throw new RuntimeException("Stub!"); }

    public void setToDefaults() { throw new RuntimeException("Stub!"); }
}
