package android.graphics;

public class RectF {
    public RectF() { throw new RuntimeException("Stub!"); }

    public void set(float left, float top, float right, float bottom) { throw new RuntimeException("Stub!"); }
}
