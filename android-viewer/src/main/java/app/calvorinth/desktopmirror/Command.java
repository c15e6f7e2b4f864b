package app.calvorinth.desktopmirror;

import java.nio.charset.StandardCharsets;

/**
 * One input command for the desktop host's POST /input: "action", "x" and "y" always (fractions of
 * the picture, 0 and 0 where there is no position), "delta" only when not 0, "key" and "text" only
 * when given.
 */
final class Command {
    final String action;
    final double x;
    final double y;
    final int delta;
    final String key;
    final String text;
    private final boolean bare;

    private Command(String action, double x, double y, int delta, String key, String text, boolean bare) {
        this.action = action;
        this.x = x;
        this.y = y;
        this.delta = delta;
        this.key = key;
        this.text = text;
        this.bare = bare;
    }

    /** A pointer action ("move", "down", "up", "click", "right") at a position of the picture. */
    static Command at(String action, double x, double y) {
        return new Command(action, clamp(x), clamp(y), 0, null, null, false);
    }

    static Command scroll(double x, double y, int delta) {
        return new Command("scroll", clamp(x), clamp(y), delta, null, null, false);
    }

    static Command key(String name) {
        return new Command("key", 0, 0, 0, name, null, false);
    }

    static Command text(String text) {
        return new Command("text", 0, 0, 0, null, text, false);
    }

    static Command release() {
        return new Command("release", 0, 0, 0, null, null, false);
    }

    /** The release sent after the control queue overflowed: {"action":"release"} and nothing else. */
    static Command bareRelease() {
        return new Command("release", 0, 0, 0, null, null, true);
    }

    boolean isMove() {
        return "move".equals(action);
    }

    /** A fraction kept within 0..1; anything not a number becomes 0. */
    static double clamp(double value) {
        if (!(value > 0)) return 0;
        return Math.min(value, 1);
    }

    String toJson() {
        StringBuilder out = new StringBuilder(64);
        out.append("{\"action\":");
        quote(out, action);
        if (!bare) {
            out.append(",\"x\":").append(number(x)).append(",\"y\":").append(number(y));
            if (delta != 0) out.append(",\"delta\":").append(delta);
            if (key != null) {
                out.append(",\"key\":");
                quote(out, key);
            }
            if (text != null) {
                out.append(",\"text\":");
                quote(out, text);
            }
        }
        return out.append('}').toString();
    }

    byte[] body() {
        return toJson().getBytes(StandardCharsets.UTF_8);
    }

    private static String number(double value) {
        // Whole values print without a fraction; others in Java's shortest form, which is valid JSON.
        if (value == Math.rint(value)) return Long.toString((long) value);
        return Double.toString(value);
    }

    private static void quote(StringBuilder out, String value) {
        out.append('"');
        for (int i = 0; i < value.length(); i++) {
            char c = value.charAt(i);
            if (c == '"' || c == '\\') {
                out.append('\\').append(c);
            } else if (c < 0x20 || Character.isSurrogate(c) && !pairedAt(value, i)) {
                // Control characters, and a lone surrogate that UTF-8 cannot carry, travel escaped.
                String hex = Integer.toHexString(c);
                out.append("\\u");
                for (int pad = hex.length(); pad < 4; pad++) out.append('0');
                out.append(hex);
            } else {
                out.append(c);
            }
        }
        out.append('"');
    }

    private static boolean pairedAt(String value, int i) {
        char c = value.charAt(i);
        if (Character.isHighSurrogate(c)) return i + 1 < value.length() && Character.isLowSurrogate(value.charAt(i + 1));
        return i > 0 && Character.isHighSurrogate(value.charAt(i - 1));
    }
}
