package android.os;

public class Build {
    public static class VERSION {
        public static final int SDK_INT = stubInt();

        private static int stubInt() { throw new RuntimeException("Stub!"); }
    }
}
