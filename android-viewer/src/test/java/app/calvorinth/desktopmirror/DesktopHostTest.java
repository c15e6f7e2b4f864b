package app.calvorinth.desktopmirror;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import java.awt.image.BufferedImage;
import java.io.BufferedReader;
import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.io.InputStreamReader;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.ArrayBlockingQueue;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.Callable;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.function.BooleanSupplier;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.imageio.ImageIO;
import org.junit.After;
import org.junit.AfterClass;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * The viewer's client against the real Linux desktop host on an Xvfb screen of the test's own:
 * pictures fetched, input applied to the X pointer, the stop honoured, a vanished host noticed.
 * The client connects to the host's own port while it sends the phone's Host, 127.0.0.1:8767.
 */
public class DesktopHostTest {
    private static final String TOKEN = "Zx3_-Q9aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789";
    private static final int WIDTH = 1280;
    private static final int HEIGHT = 720;

    private static Process xvfb;
    private static String display;
    private Process host;
    private int port;
    private final ExecutorService ui = Executors.newSingleThreadExecutor(task -> new Thread(task, "ui"));
    private final List<Viewer<BufferedImage>> viewers = new ArrayList<>();

    /** The first line of a process's output, or null when none came in time. */
    private static String firstLine(Process process, long timeoutMs) throws InterruptedException {
        BlockingQueue<String> lines = new ArrayBlockingQueue<>(1);
        Thread reader = new Thread(() -> {
            try {
                BufferedReader in = new BufferedReader(
                        new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8));
                String line = in.readLine();
                if (line != null) lines.offer(line);
            } catch (IOException e) {
                // no line
            }
        }, "first-line");
        reader.setDaemon(true);
        reader.start();
        return lines.poll(timeoutMs, TimeUnit.MILLISECONDS);
    }

    @BeforeClass
    public static void startScreen() throws Exception {
        // A missing Xvfb fails here: the test needs a screen and never passes without one.
        xvfb = new ProcessBuilder("Xvfb", "-displayfd", "1", "-screen", "0", WIDTH + "x" + HEIGHT + "x24",
                "-nolisten", "tcp", "-noreset")
                .redirectError(ProcessBuilder.Redirect.DISCARD).start();
        String number = firstLine(xvfb, 15000);
        if (number == null || !number.matches("[0-9]+")) fail("Xvfb did not start (Debian package xvfb)");
        display = ":" + number;
    }

    @AfterClass
    public static void endScreen() throws Exception {
        if (xvfb != null) {
            xvfb.destroy();
            if (!xvfb.waitFor(5, TimeUnit.SECONDS)) xvfb.destroyForcibly().waitFor();
        }
    }

    private void startHost() throws Exception {
        String program = System.getenv("DESKTOP_HOST");
        if (program == null || program.isEmpty()) fail("DESKTOP_HOST names the Linux desktop host");
        ProcessBuilder builder = new ProcessBuilder(program).redirectError(ProcessBuilder.Redirect.DISCARD);
        builder.environment().put("DISPLAY", display);
        builder.environment().put("CALVORINTH_DESKTOP_TOKEN", TOKEN);
        // This JVM stands in for the bridge: the host ends when the process it watches is gone.
        builder.environment().put("CALVORINTH_BRIDGE_PID", Long.toString(ProcessHandle.current().pid()));
        host = builder.start();
        String line = firstLine(host, 10000);
        assertNotNull("the host's port line", line);
        Matcher m = Pattern.compile("\\{\"port\":([0-9]{1,5})\\}").matcher(line);
        assertTrue(line, m.matches());
        port = Integer.parseInt(m.group(1));
    }

    @After
    public void endHost() throws Exception {
        for (Viewer<BufferedImage> viewer : viewers) onUi(() -> {
            viewer.destroy();
            return null;
        });
        ui.shutdownNow();
        if (host != null) {
            host.destroyForcibly();
            host.waitFor(5, TimeUnit.SECONDS);
        }
    }

    private HostClient client(String hostHeader) throws IOException {
        return new HostClient(new InetSocketAddress(InetAddress.getByAddress(new byte[] {127, 0, 0, 1}), port),
                hostHeader);
    }

    private <T> T onUi(Callable<T> task) throws Exception {
        return ui.submit(task).get(10, TimeUnit.SECONDS);
    }

    private static void until(String what, long timeoutMs, BooleanSupplier condition) throws InterruptedException {
        long deadline = System.nanoTime() + timeoutMs * 1_000_000L;
        while (!condition.getAsBoolean()) {
            if (System.nanoTime() > deadline) fail("waited in vain for " + what);
            Thread.sleep(10);
        }
    }

    /** The X pointer's position, from xdotool. */
    private static int[] pointer() throws Exception {
        ProcessBuilder builder = new ProcessBuilder("xdotool", "getmouselocation").redirectErrorStream(true);
        builder.environment().put("DISPLAY", display);
        Process xdotool = builder.start();
        String out = new String(xdotool.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertTrue("xdotool ended", xdotool.waitFor(5, TimeUnit.SECONDS));
        Matcher m = Pattern.compile("x:(-?[0-9]+) y:(-?[0-9]+)").matcher(out);
        assertTrue("xdotool (Debian package xdotool): " + out, m.find());
        return new int[] {Integer.parseInt(m.group(1)), Integer.parseInt(m.group(2))};
    }

    private static void assertPointer(int x, int y) throws Exception {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(3);
        int[] at;
        do {
            at = pointer();
            if (Math.abs(at[0] - x) <= 1 && Math.abs(at[1] - y) <= 1) return;
            Thread.sleep(20);
        } while (System.nanoTime() < deadline);
        fail("pointer at " + at[0] + "," + at[1] + ", not " + x + "," + y);
    }

    /** The phone's screen, played on the test's UI thread; pictures decoded as the JVM decodes JPEG. */
    private static final class Screen implements Viewer.Screen<BufferedImage> {
        final ExecutorService ui;
        final List<String> statuses = Collections.synchronizedList(new ArrayList<String>());
        volatile int shown;
        volatile BufferedImage last;

        Screen(ExecutorService ui) {
            this.ui = ui;
        }

        @Override
        public void onUi(Runnable task) {
            if (!ui.isShutdown()) ui.execute(task);
        }

        @Override
        public BufferedImage decode(byte[] bytes) {
            try {
                return ImageIO.read(new ByteArrayInputStream(bytes));
            } catch (IOException e) {
                return null;
            }
        }

        @Override
        public void show(BufferedImage picture) {
            last = picture;
            shown++;
        }

        @Override
        public void free(BufferedImage picture) {}

        @Override
        public void clear() {
            last = null;
        }

        @Override
        public void status(String text) {
            statuses.add(text);
        }

        String lastStatus() {
            synchronized (statuses) {
                return statuses.isEmpty() ? "" : statuses.get(statuses.size() - 1);
            }
        }
    }

    private Viewer<BufferedImage> viewer(Screen screen) throws IOException {
        Viewer<BufferedImage> viewer =
                new Viewer<>(client("127.0.0.1:8767"), screen, Thread::sleep, new Launch(TOKEN, "en"));
        viewers.add(viewer);
        return viewer;
    }

    @Test
    public void picturesOfTheScreenWithTheTunnelsHostAndTheToken() throws Exception {
        startHost();
        byte[] jpeg = client("127.0.0.1:8767").request("GET", "/frame", null, TOKEN);
        assertTrue(jpeg.length > 2 && (jpeg[0] & 0xff) == 0xff && (jpeg[1] & 0xff) == 0xd8);
        BufferedImage picture = ImageIO.read(new ByteArrayInputStream(jpeg));
        assertNotNull(picture);
        assertEquals(WIDTH, picture.getWidth());
        assertEquals(HEIGHT, picture.getHeight());
        assertArrayEquals("{\"ready\":true}".getBytes(StandardCharsets.UTF_8),
                client("127.0.0.1:" + port).request("GET", "/health", null, TOKEN));

        Object[][] refused = {
            {"127.0.0.1:8767", TOKEN.substring(1) + "x", "HTTP 403"},
            {"localhost:8767", TOKEN, "HTTP 403"},
            {"localhost:" + port, TOKEN, "HTTP 403"},
            {"127.0.0.1:8767", "", "No session"},
        };
        for (Object[] c : refused) {
            try {
                client((String) c[0]).request("GET", "/frame", null, (String) c[1]);
                fail(c[0] + " " + c[1] + ": accepted");
            } catch (IOException e) {
                assertEquals(c[0] + " " + c[1], c[2], e.getMessage());
            }
        }
        // The host refuses a command it cannot apply: 400.
        try {
            client("127.0.0.1:8767").request("POST", "/input", Command.scroll(0.5, 0.5, 11).body(), TOKEN);
            fail("delta 11 accepted");
        } catch (IOException e) {
            assertEquals("HTTP 400", e.getMessage());
        }
    }

    @Test
    public void theViewerShowsTheScreenDrivesThePointerAndStopsTheHost() throws Exception {
        startHost();
        Screen screen = new Screen(ui);
        Viewer<BufferedImage> viewer = viewer(screen);
        onUi(() -> {
            viewer.resume();
            return null;
        });
        until("pictures", 10000, () -> screen.shown >= 3);
        assertEquals(WIDTH, screen.last.getWidth());
        assertEquals(HEIGHT, screen.last.getHeight());
        assertEquals(Texts.ENGLISH.connecting, screen.statuses.get(0));
        until("the title", 2000, () -> screen.statuses.contains(Texts.TITLE));

        // Touches on a picture drawn over the whole 1280x720 view reach the X pointer.
        Area area = new Area(0, 0, WIDTH, HEIGHT);
        Gestures gestures = new Gestures(viewer);
        onUi(() -> {
            gestures.onTouch(Gestures.DOWN, 320, 540, 1000, area);
            return gestures.onTouch(Gestures.UP, 320, 540, 1100, area);
        });
        assertPointer(320, 540);
        onUi(() -> {
            viewer.selectMode(Gestures.DRAG);
            gestures.onTouch(Gestures.DOWN, 640, 360, 2000, area);
            gestures.onTouch(Gestures.MOVE, 800, 300, 2100, area);
            return gestures.onTouch(Gestures.UP, 960, 180, 2200, area);
        });
        assertPointer(960, 180);

        // Keys and text are accepted; a command the host refuses says so on the phone.
        onUi(() -> {
            viewer.key("escape");
            return viewer.sendText("héllo 😀");
        });
        Thread.sleep(300);
        assertFalse(screen.statuses.contains(Texts.ENGLISH.inputFailed));
        onUi(() -> {
            viewer.command(Command.scroll(0.5, 0.5, 11));
            return null;
        });
        until("the refusal shown", 5000, () -> screen.statuses.contains(Texts.ENGLISH.inputFailed));
        assertTrue(viewer.active());

        // The stop button ends the host.
        onUi(() -> {
            viewer.stopRemote();
            return null;
        });
        assertTrue("the host ended", host.waitFor(5, TimeUnit.SECONDS));
        assertEquals(0, host.exitValue());
        assertEquals(Texts.ENGLISH.stopped, screen.lastStatus());
        assertFalse(viewer.active());
    }

    @Test
    public void aHostThatGoesAwayEndsTheSessionOnThePhone() throws Exception {
        startHost();
        Screen screen = new Screen(ui);
        Viewer<BufferedImage> viewer = viewer(screen);
        onUi(() -> {
            viewer.resume();
            return null;
        });
        until("a picture", 10000, () -> screen.shown >= 1);
        host.destroyForcibly();
        assertTrue(host.waitFor(5, TimeUnit.SECONDS));
        // Three failed requests, 500 ms apart.
        until("the lost connection", 8000, () -> Texts.ENGLISH.lost.equals(screen.lastStatus()));
        assertFalse(viewer.active());
    }
}
