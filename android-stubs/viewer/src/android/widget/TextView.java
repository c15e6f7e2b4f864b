package android.widget;

import android.content.Context;
import android.util.AttributeSet;
import android.view.KeyEvent;
import android.view.View;

public class TextView extends View {
    public TextView(Context context) {
        super(context);
        throw new RuntimeException("Stub!");
    }

    public TextView(Context context, AttributeSet attrs) {
        super(context, attrs);
        throw new RuntimeException("Stub!");
    }

    public CharSequence getText() { throw new RuntimeException("Stub!"); }

    public final void setText(CharSequence text) { throw new RuntimeException("Stub!"); }

    public final void setHint(CharSequence hint) { throw new RuntimeException("Stub!"); }

    public void setAllCaps(boolean allCaps) { throw new RuntimeException("Stub!"); }

    public void setMinWidth(int minPixels) { throw new RuntimeException("Stub!"); }

    public void setOnEditorActionListener(TextView.OnEditorActionListener l) { throw new RuntimeException("Stub!"); }

    public interface OnEditorActionListener {
        boolean onEditorAction(TextView v, int actionId, KeyEvent event);
    }
}
