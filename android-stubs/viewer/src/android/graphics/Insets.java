package android.graphics;

public final class Insets {
    public final int bottom;
    public final int left;
    public final int right;
    public final int top;

    Insets() { throw new RuntimeException("Stub!"); }
}
