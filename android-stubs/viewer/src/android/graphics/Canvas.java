package android.graphics;

public class Canvas {
    public Canvas() { throw new RuntimeException("Stub!"); }

    public void drawBitmap(Bitmap bitmap, Rect src, RectF dst, Paint paint) { throw new RuntimeException("Stub!"); }

    public void drawBitmap(Bitmap bitmap, Rect src, Rect dst, Paint paint) { throw new RuntimeException("Stub!"); }
}
