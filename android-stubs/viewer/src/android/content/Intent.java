package android.content;

public class Intent {
    public Intent() { throw new RuntimeException("Stub!"); }

    public String getStringExtra(String name) { throw new RuntimeException("Stub!"); }
}
