package app.calvorinth.desktopmirror;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertSame;
import static org.junit.Assert.assertTrue;

import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.function.Function;
import org.junit.Test;

public class TextsTest {
    private static final class Row {
        final String use;
        final Function<Texts, String> text;
        final String indonesian;
        final String english;

        Row(String use, Function<Texts, String> text, String indonesian, String english) {
            this.use = use;
            this.text = text;
            this.indonesian = indonesian;
            this.english = english;
        }
    }

    private static final List<Row> ROWS = List.of(
            new Row("mode 0", t -> t.modes[0], "Sentuh", "Touch"),
            new Row("mode 1", t -> t.modes[1], "Seret", "Drag"),
            new Row("mode 2", t -> t.modes[2], "Gulir", "Scroll"),
            new Row("stop button", t -> t.disconnect, "Putuskan", "Disconnect"),
            new Row("hint", t -> t.hint, "Ketik teks untuk PC", "Type text for PC"),
            new Row("send button", t -> t.send, "Kirim", "Send"),
            new Row("help", t -> t.help,
                    "Sentuh: klik · tahan: klik kanan · 2 jari: gulir. Pilih Seret untuk drag.",
                    "Touch: click · hold: right click · 2 fingers: scroll. Select Drag to drag."),
            new Row("no session", t -> t.noSession, "Klik Mirror Desktop Screen di PC, lalu pilih Buka di HP.",
                    "Click Mirror Desktop Screen on the PC, then Open on phone."),
            new Row("connecting", t -> t.connecting, "Menghubungkan desktop…", "Connecting to desktop…"),
            new Row("title", t -> t.title, "Calvorinth · Mirror Desktop Screen", "Calvorinth · Mirror Desktop Screen"),
            new Row("lost", t -> t.lost, "Koneksi terputus. Buka kembali sesi dari PC.",
                    "Disconnected. Open a new session from the PC."),
            new Row("input failed", t -> t.inputFailed, "Input ditolak Windows atau koneksi terputus.",
                    "Windows rejected input or the connection was lost."),
            new Row("too long", t -> t.tooLong, "Maksimal 2000 karakter.", "Maximum 2000 characters."),
            new Row("stopped", t -> t.stopped, "Sesi dihentikan. Mulai lagi dari PC.",
                    "Session stopped. Start again from the PC."));

    @Test
    public void everyTextInBothLanguages() {
        for (Row row : ROWS) {
            assertEquals(row.use, row.indonesian, row.text.apply(Texts.INDONESIAN));
            assertEquals(row.use, row.english, row.text.apply(Texts.ENGLISH));
        }
    }

    @Test
    public void theLaunchPicksTheLanguage() {
        String token = "A".repeat(43);
        Object[][] cases = {
            {"id", Texts.INDONESIAN}, {"en", Texts.ENGLISH}, {"ID", Texts.ENGLISH}, {"id-ID", Texts.ENGLISH},
            {"", Texts.ENGLISH}, {null, Texts.ENGLISH},
        };
        for (Object[] c : cases) {
            Launch launch = new Launch(token, (String) c[0]);
            assertSame(String.valueOf(c[0]), c[1], Texts.of(launch.indonesian));
        }
    }

    @Test
    public void theModeSelectorGetsItsOwnCopy() {
        String[] names = Texts.ENGLISH.modeNames();
        names[0] = "changed";
        assertArrayEquals(new String[] {"Touch", "Drag", "Scroll"}, Texts.ENGLISH.modeNames());
    }

    @Test
    public void keyButtonsLeftToRight() {
        String[][] expected = {
            {"Esc", "escape"}, {"Tab", "tab"}, {"Enter", "enter"}, {"⌫", "backspace"}, {"Ctrl+A", "ctrl+a"},
            {"Ctrl+C", "ctrl+c"}, {"Ctrl+V", "ctrl+v"}, {"Alt+Tab", "alt+tab"}, {"Win", "win"}, {"←", "left"},
            {"↑", "up"}, {"↓", "down"}, {"→", "right"}, {"Del", "delete"},
        };
        assertEquals(expected.length, KeyButtons.LABELS.length);
        assertEquals(expected.length, KeyButtons.KEYS.length);
        for (int i = 0; i < expected.length; i++) {
            assertEquals("label " + i, expected[i][0], KeyButtons.LABELS[i]);
            assertEquals("key " + i, expected[i][1], KeyButtons.KEYS[i]);
        }
        // Every name is one the desktop host knows; "home" and "end" have no button.
        Set<String> host = new HashSet<>(Arrays.asList("enter", "tab", "escape", "backspace", "delete", "left", "up",
                "right", "down", "home", "end", "win", "ctrl+c", "ctrl+v", "ctrl+a", "alt+tab"));
        for (String key : KeyButtons.KEYS) assertTrue(key, host.contains(key));
        assertFalse(Arrays.asList(KeyButtons.KEYS).contains("home"));
        assertFalse(Arrays.asList(KeyButtons.KEYS).contains("end"));
    }
}
