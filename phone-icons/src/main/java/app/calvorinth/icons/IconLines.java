package app.calvorinth.icons;

import java.util.Base64;

/** The program's output lines: one per icon or failure, tab-separated. */
public final class IconLines {
    public static final String ICON = "PHONE_ICON";
    public static final String ERROR = "PHONE_ICON_ERROR";
    public static final String CONTEXT = "context";
    static final int MAX_ERROR_TEXT = 180;

    private IconLines() {}

    public static String icon(String packageName, byte[] png) {
        return ICON + "\t" + packageName + "\t" + Base64.getEncoder().encodeToString(png) + "\n";
    }

    public static String error(String key, Throwable failure) {
        return ERROR + "\t" + key + "\t" + errorText(failure) + "\n";
    }

    /**
     * The failure's simple type name and message, of its innermost cause when it wraps others (a
     * reflective call's InvocationTargetException says nothing itself), on one line.
     */
    public static String errorText(Throwable failure) {
        Throwable innermost = failure;
        while (innermost.getCause() != null && innermost.getCause() != innermost) innermost = innermost.getCause();
        String message = innermost.getMessage() == null ? "" : innermost.getMessage();
        String text = innermost.getClass().getSimpleName() + ": " + message.replace('\t', ' ').replace('\n', ' ');
        return text.length() > MAX_ERROR_TEXT ? text.substring(0, MAX_ERROR_TEXT) : text;
    }
}
