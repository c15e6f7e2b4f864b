package app.calvorinth.desktopmirror;

import android.content.Context;
import android.graphics.Bitmap;
import android.graphics.Canvas;
import android.graphics.Paint;
import android.graphics.RectF;
import android.util.AttributeSet;
import android.view.MotionEvent;
import android.view.View;
import android.view.ViewParent;

/** Draws the PC's picture, fitted and centred, and turns touches on it into commands. */
public final class RemoteView extends View {
    private final Paint paint = new Paint(Paint.FILTER_BITMAP_FLAG);
    private final RectF drawn = new RectF();
    private Bitmap bitmap;
    private Area rect = Area.EMPTY;
    private Gestures gestures;

    public RemoteView(Context context, AttributeSet attributes) {
        super(context, attributes);
    }

    void attach(Gestures.Target target) {
        gestures = new Gestures(target);
    }

    /** Shows `picture` and frees the one it replaces. */
    void show(Bitmap picture) {
        Bitmap old = bitmap;
        bitmap = picture;
        if (old != null && old != picture) old.recycle();
        invalidate();
    }

    void clear() {
        show(null);
        rect = Area.EMPTY;
    }

    @Override
    protected void onDraw(Canvas canvas) {
        super.onDraw(canvas);
        Bitmap picture = bitmap;
        if (picture == null) {
            rect = Area.EMPTY;
            return;
        }
        rect = Area.fit(getWidth(), getHeight(), picture.getWidth(), picture.getHeight());
        if (rect.isEmpty()) return;
        drawn.set(rect.left, rect.top, rect.right(), rect.bottom());
        canvas.drawBitmap(picture, null, drawn, paint);
    }

    @Override
    public boolean onTouchEvent(MotionEvent event) {
        if (gestures == null) return true;
        Area area = bitmap == null ? Area.EMPTY : rect;
        Gestures.Result result =
                gestures.onTouch(event.getActionMasked(), event.getX(), event.getY(), event.getEventTime(), area);
        if (result == Gestures.Result.CLAIMED) {
            ViewParent parent = getParent();
            if (parent != null) parent.requestDisallowInterceptTouchEvent(true);
        }
        return result != Gestures.Result.IGNORED;
    }
}
