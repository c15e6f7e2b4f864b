package app.calvorinth.icons;

import static org.junit.Assert.assertEquals;

import java.lang.reflect.InvocationTargetException;
import java.util.Base64;

import org.junit.Test;

public class IconLinesTest {
    /** Named like the package manager's failure, which the bridge shows as it stands. */
    static final class NameNotFoundException extends Exception {
        private static final long serialVersionUID = 1L;

        NameNotFoundException(String message) {
            super(message);
        }
    }

    @Test
    public void iconLine() {
        byte[] png = {(byte) 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 1, 2, (byte) 0xff};
        String line = IconLines.icon("org.example.maps", png);
        assertEquals("PHONE_ICON\torg.example.maps\t" + Base64.getEncoder().encodeToString(png) + "\n", line);
        assertEquals("PHONE_ICON\torg.example.maps\tiVBORw0KGgoAAQL/\n", line);
    }

    @Test
    public void errorLines() {
        String long200 = new String(new char[200]).replace('\0', 'x');
        Object[][] cases = {
            {new IllegalStateException("No APK assets"), "IllegalStateException: No APK assets"},
            {new NameNotFoundException("org.example.gone"), "NameNotFoundException: org.example.gone"},
            {new IllegalStateException("a\tb\nc\r\nd"), "IllegalStateException: a b c\r d"},
            {new NullPointerException(), "NullPointerException: "},
            {new InvocationTargetException(new RuntimeException("wrapper", new SecurityException("denied"))), "SecurityException: denied"},
            {new RuntimeException(long200), ("RuntimeException: " + long200).substring(0, 180)},
        };
        for (Object[] c : cases) {
            assertEquals(c[1], IconLines.errorText((Throwable) c[0]));
            assertEquals("PHONE_ICON_ERROR\torg.x.y\t" + c[1] + "\n", IconLines.error("org.x.y", (Throwable) c[0]));
        }
        assertEquals(180, IconLines.errorText(new RuntimeException(long200)).length());
    }
}
