package app.calvorinth.desktopmirror;

import java.util.regex.Pattern;

/** What the bridge's launch of the activity carries: the session token and the language. */
final class Launch {
    static final String EXTRA_SESSION = "session";
    static final String EXTRA_LANGUAGE = "language";
    private static final Pattern TOKEN = Pattern.compile("[A-Za-z0-9_-]{32,100}");

    /** The token, or "" when the launch carried none or a malformed one. */
    final String token;
    final boolean indonesian;

    Launch(String session, String language) {
        this.token = session != null && TOKEN.matcher(session).matches() ? session : "";
        this.indonesian = "id".equals(language);
    }
}
