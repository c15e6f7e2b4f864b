package app.calvorinth.icons;

import android.content.Context;
import android.content.pm.ApplicationInfo;
import android.content.res.AssetManager;
import android.content.res.Configuration;
import android.content.res.Resources;
import android.content.res.XmlResourceParser;
import android.graphics.Bitmap;
import android.graphics.Canvas;
import android.graphics.drawable.Drawable;
import android.os.Build;
import android.os.Looper;
import android.util.DisplayMetrics;

import com.genymobile.scrcpy.FakeContext;
import com.genymobile.scrcpy.Workarounds;

import org.xmlpull.v1.XmlPullParser;

import java.io.ByteArrayOutputStream;
import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.List;

/**
 * The icons as the phone renders them. Run by app_process with the scrcpy server on the class
 * path, whose Workarounds and FakeContext give this process an application context.
 */
public final class AndroidIconSource implements IconSource {
    static final int ICON_SIZE = 96;
    private static final String ANDROID_NS = "http://schemas.android.com/apk/res/android";
    private static final String MANIFEST = "AndroidManifest.xml";

    private Context context;

    @Override
    public int sdkInt() {
        return Build.VERSION.SDK_INT;
    }

    @Override
    @SuppressWarnings("deprecation")
    public void prepareContext() {
        if (Looper.getMainLooper() == null) Looper.prepareMainLooper();
        Workarounds.apply();
        context = FakeContext.get();
    }

    @Override
    public InstalledApp lookup(String packageName) throws Exception {
        ApplicationInfo info = context.getPackageManager().getApplicationInfo(packageName, 0);
        List<String> paths = new ArrayList<>();
        if (info.sourceDir != null) paths.add(info.sourceDir);
        if (info.splitSourceDirs != null) {
            for (String split : info.splitSourceDirs) paths.add(split);
        }
        return new InstalledApp(info.icon, paths);
    }

    @Override
    public byte[] declaredIcon(String packageName, int iconResource) throws Exception {
        Context app = context.createPackageContext(packageName, Context.CONTEXT_IGNORE_SECURITY);
        return render(app.getResources().getDrawable(iconResource, app.getTheme()));
    }

    @Override
    @SuppressWarnings("deprecation")
    public byte[] apkIcon(List<String> apkPaths) throws Exception {
        // AssetManager's constructor and addAssetPath are hidden from the SDK, not from the runtime.
        AssetManager assets = AssetManager.class.getDeclaredConstructor().newInstance();
        Method addAssetPath = AssetManager.class.getMethod("addAssetPath", String.class);
        int manifestCookie = 0;
        for (String path : apkPaths) {
            int cookie = (Integer) addAssetPath.invoke(assets, path);
            if (manifestCookie == 0) manifestCookie = cookie;
        }
        if (manifestCookie == 0) throw new IllegalStateException("No APK assets");
        int icon = 0;
        int roundIcon = 0;
        int theme = 0;
        try (XmlResourceParser parser = assets.openXmlResourceParser(manifestCookie, MANIFEST)) {
            for (int event = parser.next(); event != XmlPullParser.END_DOCUMENT; event = parser.next()) {
                if (event == XmlPullParser.START_TAG && "application".equals(parser.getName())) {
                    icon = parser.getAttributeResourceValue(ANDROID_NS, "icon", 0);
                    roundIcon = parser.getAttributeResourceValue(ANDROID_NS, "roundIcon", 0);
                    theme = parser.getAttributeResourceValue(ANDROID_NS, "theme", 0);
                    break;
                }
            }
        }
        if (icon == 0) icon = roundIcon;
        if (icon == 0) throw new IllegalStateException("No application icon");
        DisplayMetrics metrics = new DisplayMetrics();
        metrics.setToDefaults();
        Configuration configuration = new Configuration();
        configuration.setToDefaults();
        Resources resources = new Resources(assets, metrics, configuration);
        Resources.Theme appTheme = resources.newTheme();
        if (theme != 0) appTheme.applyStyle(theme, true);
        return render(resources.getDrawable(icon, appTheme));
    }

    /** The drawable on a 96x96 ARGB bitmap, as PNG. */
    static byte[] render(Drawable drawable) {
        Bitmap bitmap = Bitmap.createBitmap(ICON_SIZE, ICON_SIZE, Bitmap.Config.ARGB_8888);
        try {
            drawable.setBounds(0, 0, ICON_SIZE, ICON_SIZE);
            drawable.draw(new Canvas(bitmap));
            ByteArrayOutputStream png = new ByteArrayOutputStream();
            if (!bitmap.compress(Bitmap.CompressFormat.PNG, 100, png)) throw new IllegalStateException("PNG compression failed");
            return png.toByteArray();
        } finally {
            bitmap.recycle();
        }
    }
}
