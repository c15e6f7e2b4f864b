package app.calvorinth.desktopmirror;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import java.io.IOException;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.SocketTimeoutException;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import org.junit.After;
import org.junit.Before;
import org.junit.Test;

public class HostClientTest {
    private static final String TOKEN = "Zx3_-Q9aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789";
    private static final int LIMIT = HostClient.MAX_REPLY;

    private RawServer server;
    private HostClient client;

    @Before
    public void start() throws IOException {
        server = new RawServer();
        client = new HostClient(server.address(), "127.0.0.1:8767");
    }

    @After
    public void stop() throws IOException {
        server.close();
    }

    private static byte[] ascii(String text) {
        return text.getBytes(StandardCharsets.ISO_8859_1);
    }

    private static byte[] filled(int length) {
        byte[] bytes = new byte[length];
        for (int i = 0; i < length; i++) bytes[i] = (byte) (i * 31 + 7);
        return bytes;
    }

    @Test
    public void requestsCarryTheTunnelsHostTheTokenAndTheBody() throws Exception {
        server.answer("HTTP/1.1 204 No Content\r\n\r\n", new byte[0]);
        String common = "Host: 127.0.0.1:8767\r\nAuthorization: Bearer " + TOKEN
                + "\r\nCache-Control: no-cache\r\nConnection: close\r\n";
        byte[] input = Command.text("é").body();
        Object[][] cases = {
            {"GET", "/frame", null, "GET /frame HTTP/1.1\r\n" + common + "\r\n"},
            {"POST", "/input", input, "POST /input HTTP/1.1\r\n" + common
                    + "Content-Type: application/json\r\nContent-Length: " + input.length + "\r\n\r\n"
                    + new String(input, StandardCharsets.ISO_8859_1)},
            {"POST", "/stop", new byte[0], "POST /stop HTTP/1.1\r\n" + common
                    + "Content-Type: application/json\r\nContent-Length: 0\r\n\r\n"},
        };
        for (Object[] c : cases) {
            assertArrayEquals(new byte[0], client.request((String) c[0], (String) c[1], (byte[]) c[2], TOKEN));
            assertEquals((String) c[3], server.request(5000));
        }
    }

    @Test
    public void repliesAreReadWholeAndWithinTheLimit() throws Exception {
        byte[] body = filled(100000);
        byte[] atLimit = filled(LIMIT);
        byte[] pastLimit = filled(LIMIT + 1);
        Object[][] cases = {
            // reply head, body sent, expected body or the failure's message
            {"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 100000\r\n\r\n", body, body},
            {"HTTP/1.1 200 OK\r\ncontent-length:100000\r\nX-Other: a:b\r\n\r\n", body, body},
            {"HTTP/1.1 200 OK\r\n\r\n", body, body},
            {"HTTP/1.0 200 OK\n\n", body, body},
            {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunked(body, 7000), body},
            {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", new byte[0], new byte[0]},
            {"HTTP/1.1 204 No Content\r\n\r\n", new byte[0], new byte[0]},
            {"HTTP/1.1 299 Fine\r\nContent-Length: 2\r\n\r\n", ascii("ok"), ascii("ok")},
            // exactly 8 MiB is a frame; one byte more is not, whichever way the length is told
            {"HTTP/1.1 200 OK\r\nContent-Length: " + LIMIT + "\r\n\r\n", atLimit, atLimit},
            {"HTTP/1.1 200 OK\r\n\r\n", atLimit, atLimit},
            {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunked(atLimit, 1 << 20), atLimit},
            {"HTTP/1.1 200 OK\r\nContent-Length: " + (LIMIT + 1) + "\r\n\r\n", pastLimit, "Frame too large"},
            {"HTTP/1.1 200 OK\r\n\r\n", pastLimit, "Frame too large"},
            {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunked(pastLimit, 1 << 20), "Frame too large"},
            {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", body, "Frame too large"},
            // the host's refusals
            {"HTTP/1.1 403 Forbidden\r\nContent-Length: 12\r\n\r\n", ascii("Unauthorized"), "HTTP 403"},
            {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 27\r\n\r\n", ascii("Desktop capture unavailable"),
                "HTTP 503"},
            {"HTTP/1.1 409 Conflict\r\nContent-Length: 0\r\n\r\n", new byte[0], "HTTP 409"},
            {"HTTP/1.1 302 Found\r\nLocation: /\r\n\r\n", new byte[0], "HTTP 302"},
            // broken replies
            {"HTTP/1.1 200 OK\r\nContent-Length: 100001\r\n\r\n", body, "Reply cut short"},
            {"HTTP/1.1 200 OK\r\nContent-Len", new byte[0], "Reply cut short"},
            {"", new byte[0], "Reply cut short"},
            {"SSH-2.0-OpenSSH\r\n\r\n", new byte[0], "Bad reply"},
            {"HTTP/1.1 2x0 OK\r\n\r\n", new byte[0], "Bad reply"},
            {"HTTP/1.1 200OK\r\n\r\n", new byte[0], "Bad reply"},
            {"HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", new byte[0], "Bad reply"},
            {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", new byte[0], "Bad reply"},
            {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n", ascii("abc"), "Bad reply"},
            {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", ascii("zz\r\nab\r\n0\r\n\r\n"), "Bad reply"},
            {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", ascii("2\r\nabc\r\n0\r\n\r\n"), "Bad reply"},
            {"HTTP/1.1 200 OK\r\nX: " + "a".repeat(HostClient.MAX_HEADER_BYTES) + "\r\n\r\n", new byte[0], "Bad reply"},
            {"HTTP/1.1 200 OK\r\n" + "X: a\r\n".repeat(HostClient.MAX_HEADER_LINES + 1) + "\r\n", new byte[0],
                "Bad reply"},
        };
        for (Object[] c : cases) {
            String head = (String) c[0];
            String name = head.length() > 80 ? head.substring(0, 80) : head;
            server.answer(head, (byte[]) c[1]);
            if (c[2] instanceof byte[]) {
                byte[] got = client.request("GET", "/frame", null, TOKEN);
                assertTrue(name, Arrays.equals((byte[]) c[2], got));
            } else {
                try {
                    client.request("GET", "/frame", null, TOKEN);
                    fail(name + ": accepted");
                } catch (IOException e) {
                    assertEquals(name, c[2], e.getMessage());
                }
            }
            server.request(5000);
        }
    }

    private static byte[] chunked(byte[] body, int size) {
        StringBuilder out = new StringBuilder();
        for (int at = 0; at < body.length; at += size) {
            int n = Math.min(size, body.length - at);
            out.append(Integer.toHexString(n)).append(at == 0 ? ";name=value" : "").append("\r\n");
            out.append(new String(body, at, n, StandardCharsets.ISO_8859_1)).append("\r\n");
        }
        out.append("0\r\nTrailer: x\r\n\r\n");
        return ascii(out.toString());
    }

    @Test
    public void nothingGoesOutWithoutAWellFormedToken() throws Exception {
        Object[][] cases = {
            {"", "No session"},
            {null, "No session"},
            {TOKEN + "\r\nX-Injected: 1", "Bad request"},
            {"a b", "Bad request"},
            {"tökén", "Bad request"},
        };
        for (Object[] c : cases) {
            try {
                client.request("GET", "/frame", null, (String) c[0]);
                fail(String.valueOf(c[0]));
            } catch (IOException e) {
                assertEquals(String.valueOf(c[0]), c[1], e.getMessage());
            }
        }
        assertNull(server.request(300));
    }

    @Test
    public void aHostThatIsNotThereFailsQuickly() throws Exception {
        InetSocketAddress address;
        try (ServerSocket gone = new ServerSocket(0, 1, InetAddress.getByAddress(new byte[] {127, 0, 0, 1}))) {
            address = new InetSocketAddress(gone.getInetAddress(), gone.getLocalPort());
        }
        long start = System.nanoTime();
        try {
            new HostClient(address, "127.0.0.1:8767").request("GET", "/frame", null, TOKEN);
            fail("connected to a closed port");
        } catch (IOException expected) {
            assertTrue(expected.toString(), (System.nanoTime() - start) / 1_000_000 < HostClient.CONNECT_TIMEOUT_MS);
        }
    }

    @Test
    public void aSilentHostTimesOutAfterTheReadTimeOut() throws Exception {
        server.answer(out -> Thread.sleep(8000));
        long start = System.nanoTime();
        try {
            client.request("GET", "/frame", null, TOKEN);
            fail("a silent host answered");
        } catch (SocketTimeoutException expected) {
            long ms = (System.nanoTime() - start) / 1_000_000;
            assertTrue(ms + " ms", ms >= HostClient.READ_TIMEOUT_MS - 100 && ms < HostClient.READ_TIMEOUT_MS + 2000);
        }
    }

    @Test
    public void aTricklingReplyEndsAtTheDeadline() throws Exception {
        // One byte every 200 ms never trips the read time-out; the request's deadline ends it.
        server.answer(out -> {
            byte[] head = ascii("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
            out.write(head);
            for (int i = 0; i < 1000; i++) {
                out.write('x');
                out.flush();
                Thread.sleep(200);
            }
        });
        HostClient hurried = new HostClient(server.address(), "127.0.0.1:8767", 1500);
        long start = System.nanoTime();
        try {
            hurried.request("GET", "/frame", null, TOKEN);
            fail("the trickle was read to its end");
        } catch (SocketTimeoutException expected) {
            long ms = (System.nanoTime() - start) / 1_000_000;
            assertTrue(ms + " ms", ms >= 1400 && ms < 3500);
        }
    }

    @Test
    public void thePhonesClientGoesThroughTheTunnel() {
        HostClient phone = HostClient.onPhone();
        assertEquals("127.0.0.1", phone.address().getAddress().getHostAddress());
        assertEquals(8767, phone.address().getPort());
        String head = phone.head("GET", "/frame", null, TOKEN);
        assertTrue(head, head.startsWith("GET /frame HTTP/1.1\r\nHost: 127.0.0.1:8767\r\n"));
    }
}
