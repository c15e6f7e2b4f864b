package android.os;

public final class Looper {
    private Looper() { throw new RuntimeException("Stub!"); }

    public static Looper getMainLooper() { throw new RuntimeException("Stub!"); }

    @Deprecated
    public static void prepareMainLooper() { throw new RuntimeException("Stub!"); }
}
