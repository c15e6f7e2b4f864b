package app.calvorinth.desktopmirror;

import java.io.IOException;

/** One request to the desktop host. */
interface HostLink {
    /**
     * Sends `method` and `path` with the token as bearer, and `body` (also an empty one) as JSON when
     * not null; returns the reply's body. Fails with an IOException whose message says why.
     */
    byte[] request(String method, String path, byte[] body, String token) throws IOException;
}
