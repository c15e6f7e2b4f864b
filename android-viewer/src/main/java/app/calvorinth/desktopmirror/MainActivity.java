package app.calvorinth.desktopmirror;

import android.app.Activity;
import android.content.Intent;
import android.graphics.Bitmap;
import android.graphics.BitmapFactory;
import android.graphics.Insets;
import android.os.Build;
import android.os.Bundle;
import android.view.View;
import android.view.WindowInsets;
import android.view.inputmethod.EditorInfo;
import android.widget.AdapterView;
import android.widget.ArrayAdapter;
import android.widget.Button;
import android.widget.EditText;
import android.widget.LinearLayout;
import android.widget.Spinner;
import android.widget.TextView;

/**
 * The one screen: the PC's picture with the mode selector, the stop button, the key buttons and a
 * text field. The bridge opens it with the extras "session" (the token) and "language".
 */
public final class MainActivity extends Activity implements Viewer.Screen<Bitmap> {
    private Viewer<Bitmap> viewer;
    private RemoteView screen;
    private TextView status;
    private EditText input;

    @Override
    protected void onCreate(Bundle savedInstanceState) {
        super.onCreate(savedInstanceState);
        viewer = new Viewer<>(HostClient.onPhone(), this, Thread::sleep, launchOf(getIntent()));
        setContentView(R.layout.activity_main);
        Texts texts = viewer.texts;

        fitSystemBars(findViewById(R.id.root));
        status = findViewById(R.id.status);
        screen = findViewById(R.id.screen);
        screen.attach(viewer);

        Spinner modes = findViewById(R.id.mode);
        ArrayAdapter<String> adapter =
                new ArrayAdapter<>(this, android.R.layout.simple_spinner_item, texts.modeNames());
        adapter.setDropDownViewResource(android.R.layout.simple_spinner_dropdown_item);
        modes.setAdapter(adapter);
        modes.setOnItemSelectedListener(new AdapterView.OnItemSelectedListener() {
            @Override
            public void onItemSelected(AdapterView<?> parent, View view, int position, long id) {
                viewer.selectMode(position);
            }

            @Override
            public void onNothingSelected(AdapterView<?> parent) {}
        });

        Button stop = findViewById(R.id.stop);
        stop.setText(texts.disconnect);
        stop.setOnClickListener(v -> viewer.stopRemote());

        LinearLayout keys = findViewById(R.id.keys);
        for (int i = 0; i < KeyButtons.LABELS.length; i++) {
            String key = KeyButtons.KEYS[i];
            Button button = new Button(this);
            button.setText(KeyButtons.LABELS[i]);
            button.setAllCaps(false);
            button.setMinWidth(0);
            button.setMinimumWidth(0);
            button.setOnClickListener(v -> viewer.key(key));
            keys.addView(button);
        }

        input = findViewById(R.id.input);
        input.setHint(texts.hint);
        input.setOnEditorActionListener((view, action, event) -> {
            if (action != EditorInfo.IME_ACTION_SEND) return false;
            sendText();
            return true;
        });
        Button send = findViewById(R.id.send);
        send.setText(texts.send);
        send.setOnClickListener(v -> sendText());

        TextView help = findViewById(R.id.help);
        help.setText(texts.help);
    }

    @Override
    protected void onResume() {
        super.onResume();
        viewer.resume();
    }

    @Override
    protected void onPause() {
        viewer.pause();
        super.onPause();
    }

    @Override
    protected void onNewIntent(Intent intent) {
        super.onNewIntent(intent);
        setIntent(intent);
        if (viewer.relaunch(launchOf(intent))) recreate();
    }

    @Override
    protected void onDestroy() {
        viewer.destroy();
        super.onDestroy();
    }

    private static Launch launchOf(Intent intent) {
        if (intent == null) return new Launch(null, null);
        return new Launch(intent.getStringExtra(Launch.EXTRA_SESSION), intent.getStringExtra(Launch.EXTRA_LANGUAGE));
    }

    private void sendText() {
        if (viewer.sendText(input.getText().toString())) input.setText("");
    }

    /** Keeps the column clear of the status bar, the navigation bar and the keyboard. */
    private static void fitSystemBars(View root) {
        final int left = root.getPaddingLeft();
        final int top = root.getPaddingTop();
        final int right = root.getPaddingRight();
        final int bottom = root.getPaddingBottom();
        root.setOnApplyWindowInsetsListener((view, insets) -> {
            int[] bars = systemBars(insets);
            view.setPadding(left + bars[0], top + bars[1], right + bars[2], bottom + bars[3]);
            return insets;
        });
    }

    @SuppressWarnings("deprecation")
    private static int[] systemBars(WindowInsets insets) {
        if (Build.VERSION.SDK_INT >= 30) {
            Insets bars = insets.getInsets(WindowInsets.Type.systemBars() | WindowInsets.Type.ime()
                    | WindowInsets.Type.displayCutout());
            return new int[] {bars.left, bars.top, bars.right, bars.bottom};
        }
        return new int[] {insets.getSystemWindowInsetLeft(), insets.getSystemWindowInsetTop(),
            insets.getSystemWindowInsetRight(), insets.getSystemWindowInsetBottom()};
    }

    // Viewer.Screen

    @Override
    public void onUi(Runnable task) {
        runOnUiThread(task);
    }

    @Override
    public Bitmap decode(byte[] bytes) {
        // The size first: a small file may describe a picture far too large to hold in memory.
        BitmapFactory.Options bounds = new BitmapFactory.Options();
        bounds.inJustDecodeBounds = true;
        BitmapFactory.decodeByteArray(bytes, 0, bytes.length, bounds);
        if (!Viewer.pictureSizeAllowed(bounds.outWidth, bounds.outHeight)) return null;
        return BitmapFactory.decodeByteArray(bytes, 0, bytes.length);
    }

    @Override
    public void show(Bitmap picture) {
        screen.show(picture);
    }

    @Override
    public void free(Bitmap picture) {
        picture.recycle();
    }

    @Override
    public void clear() {
        screen.clear();
    }

    @Override
    public void status(String text) {
        status.setText(text);
    }
}
