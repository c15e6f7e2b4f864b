package android;

public final class R {
    public R() { throw new RuntimeException("Stub!"); }

    public static final class layout {
        public layout() { throw new RuntimeException("Stub!"); }

        public static final int simple_spinner_dropdown_item = 17367049;
        public static final int simple_spinner_item = 17367048;
    }
}
