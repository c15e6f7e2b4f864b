package app.calvorinth.desktopmirror;

import java.io.BufferedInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.nio.charset.StandardCharsets;
import java.util.Locale;

/**
 * HTTP/1.1 to the desktop host, one connection per request. On the phone the host is at
 * 127.0.0.1:8767, the bridge's reverse tunnel; the address connected to and the Host header are
 * kept apart so that a test can reach a host on its own port while sending what the phone sends.
 */
final class HostClient implements HostLink {
    static final int TUNNEL_PORT = 8767;
    static final int CONNECT_TIMEOUT_MS = 2500;
    static final int READ_TIMEOUT_MS = 3000;
    /** No request, however slowly its reply trickles in, takes longer than this. */
    static final int REQUEST_DEADLINE_MS = 20000;
    static final int MAX_REPLY = 8 * 1024 * 1024;
    static final int CHUNK = 32768;
    static final int MAX_HEADER_BYTES = 16384;
    static final int MAX_HEADER_LINES = 100;

    private final InetSocketAddress address;
    private final String hostHeader;
    private final long deadlineMs;

    HostClient(InetSocketAddress address, String hostHeader) {
        this(address, hostHeader, REQUEST_DEADLINE_MS);
    }

    HostClient(InetSocketAddress address, String hostHeader, long deadlineMs) {
        this.address = address;
        this.hostHeader = hostHeader;
        this.deadlineMs = deadlineMs;
    }

    /** The host as the phone reaches it. */
    static HostClient onPhone() {
        InetAddress loopback;
        try {
            loopback = InetAddress.getByAddress(new byte[] {127, 0, 0, 1});
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
        return new HostClient(new InetSocketAddress(loopback, TUNNEL_PORT), "127.0.0.1:" + TUNNEL_PORT);
    }

    InetSocketAddress address() {
        return address;
    }

    @Override
    public byte[] request(String method, String path, byte[] body, String token) throws IOException {
        if (token == null || token.isEmpty()) throw new IOException("No session");
        if (!headerSafe(token) || !headerSafe(path) || !headerSafe(method)) throw new IOException("Bad request");
        long deadline = System.nanoTime() + deadlineMs * 1_000_000L;
        try (Socket socket = new Socket()) {
            socket.setTcpNoDelay(true);
            socket.connect(address, CONNECT_TIMEOUT_MS);
            socket.setSoTimeout(READ_TIMEOUT_MS);
            OutputStream out = socket.getOutputStream();
            out.write(head(method, path, body, token).getBytes(StandardCharsets.ISO_8859_1));
            if (body != null) out.write(body);
            out.flush();
            InputStream in = new BufferedInputStream(new DeadlineInput(socket, deadline), CHUNK);
            return reply(in);
        }
    }

    String head(String method, String path, byte[] body, String token) {
        StringBuilder head = new StringBuilder(256);
        head.append(method).append(' ').append(path).append(" HTTP/1.1\r\n");
        head.append("Host: ").append(hostHeader).append("\r\n");
        head.append("Authorization: Bearer ").append(token).append("\r\n");
        head.append("Cache-Control: no-cache\r\n");
        head.append("Connection: close\r\n");
        if (body != null) {
            head.append("Content-Type: application/json\r\n");
            head.append("Content-Length: ").append(body.length).append("\r\n");
        }
        return head.append("\r\n").toString();
    }

    /** Reads the status line, the headers and a body of at most MAX_REPLY bytes. */
    static byte[] reply(InputStream in) throws IOException {
        int[] budget = {MAX_HEADER_BYTES};
        String status = line(in, budget);
        if (!status.startsWith("HTTP/1.") || status.length() < 12 || status.charAt(8) != ' ') {
            throw new IOException("Bad reply");
        }
        int code = digits(status.substring(9, 12));
        if (code < 100 || (status.length() > 12 && status.charAt(12) != ' ')) throw new IOException("Bad reply");
        long length = -1;
        boolean chunked = false;
        for (int lines = 0;; lines++) {
            if (lines > MAX_HEADER_LINES) throw new IOException("Bad reply");
            String header = line(in, budget);
            if (header.isEmpty()) break;
            int colon = header.indexOf(':');
            if (colon <= 0) throw new IOException("Bad reply");
            String name = header.substring(0, colon).trim().toLowerCase(Locale.ROOT);
            String value = header.substring(colon + 1).trim();
            if (name.equals("content-length")) {
                long declared = value.length() > 12 ? Long.MAX_VALUE : digits(value);
                if (declared < 0 || (length >= 0 && length != declared)) throw new IOException("Bad reply");
                length = declared;
            } else if (name.equals("transfer-encoding")) {
                chunked = value.toLowerCase(Locale.ROOT).endsWith("chunked");
            }
        }
        if (code < 200 || code > 299) throw new IOException("HTTP " + code);
        if (code == 204 || code == 205) return new byte[0];
        Body body = new Body();
        if (chunked) {
            for (;;) {
                String size = line(in, new int[] {1024});
                int semicolon = size.indexOf(';');
                long chunk = hex(semicolon >= 0 ? size.substring(0, semicolon).trim() : size.trim());
                if (chunk == 0) break;
                body.copy(in, chunk);
                if (!line(in, new int[] {2}).isEmpty()) throw new IOException("Bad reply");
            }
            int[] trailers = {MAX_HEADER_BYTES};
            while (!line(in, trailers).isEmpty()) {
                // trailers are read and dropped
            }
        } else if (length >= 0) {
            body.copy(in, length);
        } else {
            body.copy(in, -1);
        }
        return body.bytes();
    }

    /** The reply's body, refused once it would grow past MAX_REPLY. */
    private static final class Body {
        private final ByteArrayOutputStream bytes = new ByteArrayOutputStream(CHUNK);
        private final byte[] buffer = new byte[CHUNK];

        /** Copies `count` bytes, or up to the end of the stream when `count` is -1. */
        void copy(InputStream in, long count) throws IOException {
            if (count > MAX_REPLY - bytes.size()) throw new IOException("Frame too large");
            long left = count;
            while (left != 0) {
                int want = left < 0 ? CHUNK : (int) Math.min(CHUNK, left);
                int n = in.read(buffer, 0, want);
                if (n < 0) {
                    if (left < 0) return;
                    throw new IOException("Reply cut short");
                }
                if (n > MAX_REPLY - bytes.size()) throw new IOException("Frame too large");
                bytes.write(buffer, 0, n);
                if (left > 0) left -= n;
            }
        }

        byte[] bytes() {
            return bytes.toByteArray();
        }
    }

    /** One CRLF-ended line of at most the budget's bytes, which it takes from the budget. */
    private static String line(InputStream in, int[] budget) throws IOException {
        StringBuilder line = new StringBuilder();
        for (;;) {
            int c = in.read();
            if (c < 0) throw new IOException("Reply cut short");
            if (--budget[0] < 0) throw new IOException("Bad reply");
            if (c == '\n') break;
            line.append((char) c);
        }
        int end = line.length();
        if (end > 0 && line.charAt(end - 1) == '\r') line.setLength(end - 1);
        return line.toString();
    }

    private static int digits(String text) throws IOException {
        if (text.isEmpty() || text.length() > 12) throw new IOException("Bad reply");
        long value = 0;
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c < '0' || c > '9') throw new IOException("Bad reply");
            value = value * 10 + (c - '0');
        }
        return value > Integer.MAX_VALUE ? Integer.MAX_VALUE : (int) value;
    }

    private static long hex(String text) throws IOException {
        if (text.isEmpty() || text.length() > 15) throw new IOException("Bad reply");
        long value = 0;
        for (int i = 0; i < text.length(); i++) {
            int digit = Character.digit(text.charAt(i), 16);
            if (digit < 0) throw new IOException("Bad reply");
            value = value * 16 + digit;
        }
        return value;
    }

    /** Visible ASCII only: nothing that could end a header line or the request line early. */
    private static boolean headerSafe(String text) {
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c <= 0x20 || c >= 0x7f) return false;
        }
        return !text.isEmpty();
    }

    /** The socket's stream, each read waiting at most the read time-out and never past the deadline. */
    private static final class DeadlineInput extends InputStream {
        private final Socket socket;
        private final InputStream in;
        private final long deadline;

        DeadlineInput(Socket socket, long deadline) throws IOException {
            this.socket = socket;
            this.in = socket.getInputStream();
            this.deadline = deadline;
        }

        @Override
        public int read() throws IOException {
            byte[] one = new byte[1];
            int n = read(one, 0, 1);
            return n < 0 ? -1 : one[0] & 0xff;
        }

        @Override
        public int read(byte[] buffer, int offset, int length) throws IOException {
            long left = (deadline - System.nanoTime()) / 1_000_000L;
            if (left <= 0) throw new SocketTimeoutException("Request took too long");
            socket.setSoTimeout((int) Math.min(READ_TIMEOUT_MS, left));
            return in.read(buffer, offset, length);
        }
    }
}
