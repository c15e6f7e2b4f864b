package android.view.inputmethod;

public class EditorInfo {
    public static final int IME_ACTION_SEND = 4;

    public EditorInfo() { throw new RuntimeException("Stub!"); }
}
