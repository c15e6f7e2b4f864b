package android.os;

public class Build {
    public Build() { throw new RuntimeException("Stub!"); }

    public static class VERSION {
        public VERSION() { throw new RuntimeException("Stub!"); }

        // Not a compile-time constant on the device either: read from the system at run time.
        public static final int SDK_INT = stub();

        private static int stub() { throw new RuntimeException("Stub!"); }
    }
}
