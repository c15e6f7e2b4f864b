package app.calvorinth.desktopmirror;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import java.awt.image.BufferedImage;
import java.io.File;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import javax.imageio.ImageIO;
import javax.xml.parsers.DocumentBuilderFactory;
import org.junit.Test;
import org.w3c.dom.Document;
import org.w3c.dom.Element;
import org.w3c.dom.Node;
import org.w3c.dom.NodeList;

/** The package's manifest, its resources and the screen's layout, read as aapt2 reads them. */
public class ManifestTest {
    private static final String ANDROID = "http://schemas.android.com/apk/res/android";

    private static File source() {
        String dir = System.getenv("VIEWER_SOURCE");
        if (dir == null || dir.isEmpty()) fail("VIEWER_SOURCE names the android-viewer folder");
        return new File(dir);
    }

    private static Document read(String path) throws Exception {
        DocumentBuilderFactory factory = DocumentBuilderFactory.newInstance();
        factory.setNamespaceAware(true);
        return factory.newDocumentBuilder().parse(new File(source(), path));
    }

    private static Element only(Element parent, String tag) {
        NodeList list = parent.getElementsByTagName(tag);
        assertEquals(tag, 1, list.getLength());
        return (Element) list.item(0);
    }

    private static String android(Element element, String name) {
        return element.getAttributeNS(ANDROID, name);
    }

    private static String string(String reference) throws Exception {
        assertTrue(reference, reference.startsWith("@string/"));
        NodeList strings = read("res/values/strings.xml").getElementsByTagName("string");
        for (int i = 0; i < strings.getLength(); i++) {
            Element string = (Element) strings.item(i);
            if (string.getAttribute("name").equals(reference.substring(8))) return string.getTextContent();
        }
        fail(reference + " is not in strings.xml");
        return null;
    }

    @Test
    public void theManifest() throws Exception {
        Element manifest = read("AndroidManifest.xml").getDocumentElement();
        assertEquals("app.calvorinth.desktopmirror", manifest.getAttribute("package"));
        assertEquals("11901", android(manifest, "versionCode"));
        assertEquals("1.19-rc1", android(manifest, "versionName"));
        Element sdk = only(manifest, "uses-sdk");
        assertEquals("26", android(sdk, "minSdkVersion"));
        assertEquals("35", android(sdk, "targetSdkVersion"));
        Element permission = only(manifest, "uses-permission");
        assertEquals("android.permission.INTERNET", android(permission, "name"));

        Element application = only(manifest, "application");
        String[][] attributes = {
            {"allowBackup", "false"}, {"supportsRtl", "true"}, {"usesCleartextTraffic", "true"},
            {"icon", "@drawable/ic_launcher"},
        };
        for (String[] a : attributes) assertEquals(a[0], a[1], android(application, a[0]));
        assertEquals("Calvorinth", string(android(application, "label")));
        BufferedImage icon = ImageIO.read(new File(source(), "res/drawable-xxxhdpi/ic_launcher.png"));
        assertNotNull("the icon is a PNG", icon);
        assertEquals(icon.getWidth(), icon.getHeight());

        Element activity = only(application, "activity");
        String[][] activityAttributes = {
            {"name", ".MainActivity"}, {"exported", "true"}, {"launchMode", "singleTop"},
        };
        for (String[] a : activityAttributes) assertEquals(a[0], a[1], android(activity, a[0]));
        assertEquals("Mirror Desktop Screen", string(android(activity, "label")));
        assertEquals(new HashSet<>(Arrays.asList("orientation", "screenSize", "keyboardHidden")),
                new HashSet<>(Arrays.asList(android(activity, "configChanges").split("\\|"))));
        Element filter = only(activity, "intent-filter");
        assertEquals("android.intent.action.MAIN", android(only(filter, "action"), "name"));
        assertEquals("android.intent.category.LAUNCHER", android(only(filter, "category"), "name"));
    }

    private static void views(Element element, List<String> out) {
        String id = android(element, "id");
        if (!id.isEmpty()) out.add(element.getTagName() + " " + id);
        for (Node child = element.getFirstChild(); child != null; child = child.getNextSibling()) {
            if (child instanceof Element) views((Element) child, out);
        }
    }

    @Test
    public void theScreenTopToBottom() throws Exception {
        Element root = read("res/layout/activity_main.xml").getDocumentElement();
        List<String> found = new ArrayList<>();
        views(root, found);
        assertEquals(Arrays.asList("LinearLayout @+id/root", "TextView @+id/status", "Spinner @+id/mode",
                "Button @+id/stop", "app.calvorinth.desktopmirror.RemoteView @+id/screen", "LinearLayout @+id/keys",
                "EditText @+id/input", "Button @+id/send", "TextView @+id/help"), found);
        String[][] rootAttributes = {
            {"orientation", "vertical"}, {"paddingLeft", "10dp"}, {"paddingRight", "10dp"}, {"paddingTop", "6dp"},
            {"paddingBottom", "6dp"}, {"background", "#FF10131B"}, {"keepScreenOn", "true"},
        };
        for (String[] a : rootAttributes) assertEquals(a[0], a[1], android(root, a[0]));
        Set<String> ids = new HashSet<>();
        for (String view : found) ids.add(view.substring(view.indexOf("@+id/") + 5));
        assertEquals(found.size(), ids.size());
        NodeList edits = root.getElementsByTagName("EditText");
        Element input = (Element) edits.item(0);
        assertEquals("actionSend", android(input, "imeOptions"));
        assertEquals("#FFCCCCCC", android(input, "textColorHint"));
        Element screen = (Element) root.getElementsByTagName("app.calvorinth.desktopmirror.RemoteView").item(0);
        assertEquals("#FF000000", android(screen, "background"));
        assertEquals("1", android(screen, "layout_weight"));
    }
}
