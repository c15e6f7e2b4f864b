package android.content.res;

public final class Configuration {
    public Configuration() { throw new RuntimeException("Stub!"); }

    public void setToDefaults() { throw new RuntimeException("Stub!"); }
}
