package app.calvorinth.desktopmirror;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.function.BooleanSupplier;
import java.util.stream.Collectors;
import org.junit.After;
import org.junit.Test;

/** The viewer's session logic against a host played by the test; the test's thread is the UI thread. */
public class ViewerTest {
    private static final String TOKEN = "Zx3_-Q9aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789";
    private static final String OTHER = "other-token-of-a-new-launch_0123456789abcdef";

    /** A host that records every request; frames follow a script, then come as "f1", "f2", … */
    static final class FakeHost implements HostLink {
        final List<String> calls = new CopyOnWriteArrayList<>();
        final ConcurrentLinkedQueue<Object> frameScript = new ConcurrentLinkedQueue<>();
        volatile CountDownLatch inputGate;
        volatile boolean failInput;
        private int frames;

        @Override
        public byte[] request(String method, String path, byte[] body, String token) throws IOException {
            String text = body == null ? "-" : new String(body, StandardCharsets.UTF_8);
            calls.add(method + " " + path + " " + token + " " + text);
            if (path.equals("/frame")) {
                Object next = frameScript.poll();
                if (next instanceof IOException) throw (IOException) next;
                if (next instanceof RuntimeException) throw (RuntimeException) next;
                if (next instanceof String) return ((String) next).getBytes(StandardCharsets.UTF_8);
                synchronized (this) {
                    return ("f" + ++frames).getBytes(StandardCharsets.UTF_8);
                }
            }
            if (path.equals("/input")) {
                CountDownLatch gate = inputGate;
                if (gate != null) {
                    try {
                        gate.await(10, TimeUnit.SECONDS);
                    } catch (InterruptedException e) {
                        Thread.currentThread().interrupt();
                    }
                }
                if (failInput) throw new IOException("HTTP 409");
            }
            return new byte[0];
        }

        List<String> matching(String prefix) {
            return calls.stream().filter(c -> c.startsWith(prefix)).collect(Collectors.toList());
        }

        /** The bodies of the POST /input requests, in order. */
        List<String> inputs() {
            return calls.stream().filter(c -> c.startsWith("POST /input ")).map(c -> c.substring(c.indexOf('{')))
                    .collect(Collectors.toList());
        }
    }

    /** The screen: UI tasks wait in a queue until the test runs them; "bad" does not decode. */
    static final class FakeScreen implements Viewer.Screen<String> {
        final LinkedBlockingQueue<Runnable> ui = new LinkedBlockingQueue<>();
        final List<String> statuses = new ArrayList<>();
        final List<String> shown = new ArrayList<>();
        final List<String> freed = new ArrayList<>();
        int cleared;

        @Override
        public void onUi(Runnable task) {
            ui.add(task);
        }

        @Override
        public String decode(byte[] bytes) {
            String text = new String(bytes, StandardCharsets.UTF_8);
            return text.equals("bad") ? null : text;
        }

        @Override
        public void show(String picture) {
            shown.add(picture);
        }

        @Override
        public void free(String picture) {
            freed.add(picture);
        }

        @Override
        public void clear() {
            cleared++;
        }

        @Override
        public void status(String text) {
            statuses.add(text);
        }

        void runUi() {
            Runnable task;
            while ((task = ui.poll()) != null) task.run();
        }
    }

    /** Records the waits of the frame loop; each really waits a millisecond so that nothing spins. */
    static final class CountingSleeper implements Viewer.Sleeper {
        final List<Long> sleeps = Collections.synchronizedList(new ArrayList<Long>());

        @Override
        public void sleep(long ms) throws InterruptedException {
            sleeps.add(ms);
            Thread.sleep(1);
        }

        /** The waits other than the 30 ms ones spent waiting for the UI. */
        List<Long> pacing() {
            synchronized (sleeps) {
                return sleeps.stream().filter(ms -> ms != Viewer.PENDING_WAIT_MS).collect(Collectors.toList());
            }
        }
    }

    private final FakeHost host = new FakeHost();
    private final FakeScreen screen = new FakeScreen();
    private final CountingSleeper sleeper = new CountingSleeper();
    private final List<Viewer<String>> viewers = new ArrayList<>();

    private Viewer<String> viewer(String token, String language) {
        Viewer<String> viewer = new Viewer<>(host, screen, sleeper, new Launch(token, language));
        viewers.add(viewer);
        return viewer;
    }

    @After
    public void end() {
        CountDownLatch gate = host.inputGate;
        if (gate != null) gate.countDown();
        for (Viewer<String> viewer : viewers) viewer.destroy();
    }

    /** Waits for the condition, running the UI's tasks meanwhile. */
    private void until(String what, BooleanSupplier condition) throws InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(5);
        for (;;) {
            screen.runUi();
            if (condition.getAsBoolean()) return;
            if (System.nanoTime() > deadline) fail("waited in vain for " + what);
            Thread.sleep(2);
        }
    }

    /** Waits for the condition without running the UI. */
    private static void waitFor(String what, BooleanSupplier condition) throws InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(5);
        while (!condition.getAsBoolean()) {
            if (System.nanoTime() > deadline) fail("waited in vain for " + what);
            Thread.sleep(2);
        }
    }

    private static void ended(Viewer<String> viewer) throws InterruptedException {
        Thread frames = viewer.frameThread();
        frames.join(5000);
        assertFalse("the frame thread ended", frames.isAlive());
    }

    private static String release() {
        return Command.release().toJson();
    }

    @Test
    public void onlyPicturesOfABoundedSizeAreDecoded() {
        Object[][] cases = {
            {1600, 900, true}, {1, 1, true}, {4096, 4096, true}, {16777216, 1, true}, {4096, 4097, false},
            {65535, 65535, false}, {Integer.MAX_VALUE, Integer.MAX_VALUE, false}, {0, 900, false}, {1600, 0, false},
            {-1, -1, false},
        };
        for (Object[] c : cases) {
            assertEquals(Arrays.toString(c), c[2], Viewer.pictureSizeAllowed((Integer) c[0], (Integer) c[1]));
        }
    }

    @Test
    public void withoutATokenNothingIsRequested() throws Exception {
        for (String session : new String[] {null, "", "A".repeat(31), "A".repeat(40) + "+"}) {
            screen.statuses.clear();
            Viewer<String> viewer = viewer(session, "en");
            viewer.resume();
            viewer.command(Command.at("click", 0.5, 0.5));
            assertFalse(viewer.active());
            assertNull(viewer.frameThread());
            assertEquals(Arrays.asList(Texts.ENGLISH.noSession), screen.statuses);
        }
        Thread.sleep(50);
        assertEquals(Collections.emptyList(), host.calls);
    }

    @Test
    public void framesFlowOneAtATimeAndTheTitleShowsOnce() throws Exception {
        Viewer<String> viewer = viewer(TOKEN, "id");
        viewer.resume();
        assertEquals(Viewer.FRAME_THREAD, viewer.frameThread().getName());
        until("three pictures", () -> screen.shown.size() >= 3);
        assertEquals(Arrays.asList("f1", "f2", "f3"), screen.shown.subList(0, 3));
        assertEquals(Arrays.asList(Texts.INDONESIAN.connecting, Texts.INDONESIAN.title), screen.statuses);
        for (String call : host.calls) assertEquals("GET /frame " + TOKEN + " -", call);
        // After each picture handed over the loop waits 100 ms.
        for (long ms : sleeper.pacing()) assertEquals(Viewer.FRAME_PAUSE_MS, ms);
        viewer.resume(); // already running: nothing new
        assertEquals(2, screen.statuses.size());

        viewer.pause();
        ended(viewer);
        screen.runUi();
        int requests = host.matching("GET").size();
        Thread.sleep(50);
        assertEquals(requests, host.matching("GET").size());
        assertTrue(screen.ui.isEmpty());
    }

    @Test
    public void aPictureWaitingForTheScreenHoldsTheNextRequest() throws Exception {
        Viewer<String> viewer = viewer(TOKEN, "en");
        viewer.resume();
        waitFor("the loop to wait for the screen",
                () -> sleeper.sleeps.stream().filter(ms -> ms == Viewer.PENDING_WAIT_MS).count() >= 5);
        assertEquals(1, host.matching("GET").size());
        assertEquals(1, screen.ui.size());
        screen.runUi();
        assertEquals(Arrays.asList("f1"), screen.shown);
        until("the next request", () -> host.matching("GET").size() >= 2);
    }

    @Test
    public void failedPictureRequestsBackOffAndTheThirdInARowEndsTheSession() throws Exception {
        Viewer<String> viewer = viewer(TOKEN, "en");
        host.frameScript.addAll(Arrays.asList(new IOException("HTTP 503"), "bad", "p1", new IOException("timed out"),
                new IllegalStateException("broken"), new IOException("HTTP 403")));
        viewer.resume();
        until("the lost connection", () -> screen.statuses.contains(Texts.ENGLISH.lost));
        ended(viewer);
        assertFalse(viewer.active());
        assertEquals(Arrays.asList("p1"), screen.shown);
        assertEquals(6, host.matching("GET /frame").size());
        // Two failures wait 500 ms each, a picture 100 ms and resets the count, and the third
        // failure in a row ends without waiting.
        assertEquals(Arrays.asList(500L, 500L, 100L, 500L, 500L), sleeper.pacing());
        until("the release", () -> host.inputs().size() == 1);
        assertEquals(Arrays.asList(release()), host.inputs());
        assertEquals(Arrays.asList(Texts.ENGLISH.connecting, Texts.ENGLISH.title, Texts.ENGLISH.lost), screen.statuses);
        // Commands are no longer sent; a later start tries again with the same token.
        viewer.command(Command.key("tab"));
        viewer.resume();
        until("a new picture", () -> screen.shown.size() == 2);
        assertEquals(1, host.inputs().size());
    }

    @Test
    public void theReleasesThatEndASessionLeaveTheReasonShown() throws Exception {
        // The host is gone: its refusals of the closing releases must not hide why the session ended.
        host.failInput = true;
        Viewer<String> lost = viewer(TOKEN, "en");
        host.frameScript.addAll(Arrays.asList(new IOException("refused"), new IOException("refused"),
                new IOException("refused")));
        lost.resume();
        until("the lost connection", () -> screen.statuses.contains(Texts.ENGLISH.lost));
        until("the release", () -> host.inputs().size() == 1);
        lost.stopRemote();
        until("the stop", () -> !host.matching("POST /stop").isEmpty());
        Thread.sleep(50);
        screen.runUi();
        assertEquals(Arrays.asList(release(), release()), host.inputs());
        assertEquals(Arrays.asList(Texts.ENGLISH.connecting, Texts.ENGLISH.lost, Texts.ENGLISH.stopped),
                screen.statuses);
        // A release asked for by a change of mode is an ordinary command: its failure shows.
        Viewer<String> running = viewer(TOKEN, "en");
        running.resume();
        running.selectMode(Gestures.SCROLL);
        until("the failure shown", () -> screen.statuses.contains(Texts.ENGLISH.inputFailed));
    }

    @Test
    public void aPictureOfAStoppedGenerationIsFreedUnseen() throws Exception {
        Viewer<String> viewer = viewer(TOKEN, "en");
        viewer.resume();
        waitFor("a picture handed over", () -> screen.ui.size() == 1);
        Thread first = viewer.frameThread();
        viewer.pause();
        // Started again before the screen took the picture: it belongs to the stopped generation.
        viewer.resume();
        first.join(5000);
        assertFalse(first.isAlive());
        screen.runUi();
        assertEquals(Collections.emptyList(), screen.shown);
        assertEquals(Arrays.asList("f1"), screen.freed);
        // The new start has a picture of its own shown, with the title.
        until("a picture", () -> !screen.shown.isEmpty());
        assertEquals("f2", screen.shown.get(0));
        assertEquals(
                Arrays.asList(Texts.ENGLISH.connecting, Texts.ENGLISH.connecting, Texts.ENGLISH.title), screen.statuses);
    }

    @Test
    public void commandsGoOutInOrderWhileRunning() throws Exception {
        Viewer<String> viewer = viewer(TOKEN, "en");
        viewer.command(Command.at("click", 0.5, 0.5));
        viewer.key("escape");
        Thread.sleep(50);
        assertEquals(Collections.emptyList(), host.calls);

        viewer.resume();
        List<Command> sent = Arrays.asList(Command.at("down", 0.1, 0.2), Command.at("move", 0.3, 0.4),
                Command.at("up", 0.3, 0.4), Command.scroll(0.5, 0.5, -1), Command.key("alt+tab"), Command.text("hi"));
        for (Command command : sent) viewer.command(command);
        until("the commands", () -> host.inputs().size() == sent.size());
        assertEquals(sent.stream().map(Command::toJson).collect(Collectors.toList()), host.inputs());
        for (String call : host.matching("POST")) assertTrue(call, call.startsWith("POST /input " + TOKEN + " {"));
    }

    @Test
    public void keyButtonsModesAndText() throws Exception {
        Viewer<String> viewer = viewer(TOKEN, "en");
        viewer.selectMode(Gestures.DRAG);
        assertEquals(Gestures.DRAG, viewer.mode());
        assertFalse("not running: nothing was sent", viewer.sendText("early"));
        viewer.resume();
        String full = "x".repeat(Viewer.MAX_TEXT);
        Object[][] texts = {
            {full, true},
            {full + "y", false},
            {"x".repeat(Viewer.MAX_TEXT - 1) + "😀", false},
            {"", false},
            {"ok 😀", true},
        };
        for (Object[] c : texts) assertEquals(((String) c[0]).length() + " units", c[1], viewer.sendText((String) c[0]));
        viewer.key("ctrl+c");
        viewer.selectMode(Gestures.SCROLL);
        assertEquals(Gestures.SCROLL, viewer.mode());
        List<String> expected = Arrays.asList(Command.text(full).toJson(), Command.text("ok 😀").toJson(),
                Command.key("ctrl+c").toJson(), release());
        until("the commands", () -> host.inputs().size() == expected.size());
        assertEquals(expected, host.inputs());
        // The refusals said so on the phone.
        assertEquals(2, Collections.frequency(screen.statuses, Texts.ENGLISH.tooLong));
    }

    @Test
    public void movesAreDroppedWhileMoreThanTwoCommandsWait() throws Exception {
        Viewer<String> viewer = viewer(TOKEN, "en");
        viewer.resume();
        host.inputGate = new CountDownLatch(1);
        viewer.command(Command.at("click", 0, 0));
        waitFor("the worker to be busy", () -> host.inputs().size() == 1);
        viewer.command(Command.at("click", 0.1, 0));
        viewer.command(Command.at("move", 0.2, 0)); // one waits: taken
        viewer.command(Command.at("move", 0.3, 0)); // two wait: taken
        viewer.command(Command.at("move", 0.35, 0)); // three wait: dropped
        viewer.command(Command.at("click", 0.4, 0)); // not a move: taken
        assertEquals(4, viewer.waitingCommands());
        host.inputGate.countDown();
        until("the commands", () -> host.inputs().size() == 5);
        Thread.sleep(50);
        assertEquals(Arrays.asList(Command.at("click", 0, 0).toJson(), Command.at("click", 0.1, 0).toJson(),
                Command.at("move", 0.2, 0).toJson(), Command.at("move", 0.3, 0).toJson(),
                Command.at("click", 0.4, 0).toJson()), host.inputs());
    }

    @Test
    public void aFullQueueIsReplacedByOneRelease() throws Exception {
        Viewer<String> viewer = viewer(TOKEN, "en");
        viewer.resume();
        host.inputGate = new CountDownLatch(1);
        viewer.key("tab");
        waitFor("the worker to be busy", () -> host.inputs().size() == 1);
        for (int i = 0; i < ControlQueue.CAPACITY; i++) viewer.command(Command.text("t" + i));
        assertEquals(ControlQueue.CAPACITY, viewer.waitingCommands());
        viewer.command(Command.text("one too many"));
        assertEquals(1, viewer.waitingCommands());
        host.inputGate.countDown();
        until("the release", () -> host.inputs().size() == 2);
        Thread.sleep(50);
        assertEquals(Arrays.asList(Command.key("tab").toJson(), "{\"action\":\"release\"}"), host.inputs());
    }

    @Test
    public void aFailedCommandSaysSoAndTheSessionGoesOn() throws Exception {
        Viewer<String> viewer = viewer(TOKEN, "id");
        viewer.resume();
        host.failInput = true;
        viewer.command(Command.at("click", 0.5, 0.5));
        until("the failure shown", () -> screen.statuses.contains(Texts.INDONESIAN.inputFailed));
        assertTrue(viewer.active());
        host.failInput = false;
        viewer.key("enter");
        until("the next command", () -> host.inputs().size() == 2);
    }

    @Test
    public void pauseDropsWaitingCommandsAndReleases() throws Exception {
        Viewer<String> viewer = viewer(TOKEN, "en");
        viewer.resume();
        int generation = viewer.generation();
        host.inputGate = new CountDownLatch(1);
        viewer.command(Command.at("down", 0.5, 0.5));
        waitFor("the worker to be busy", () -> host.inputs().size() == 1);
        viewer.command(Command.at("move", 0.6, 0.5));
        viewer.command(Command.at("up", 0.6, 0.5));
        viewer.pause();
        assertFalse(viewer.active());
        assertEquals(generation + 1, viewer.generation());
        viewer.command(Command.at("click", 0.6, 0.5)); // not running: dropped
        host.inputGate.countDown();
        until("the release", () -> host.inputs().size() == 2);
        ended(viewer);
        Thread.sleep(50);
        assertEquals(Arrays.asList(Command.at("down", 0.5, 0.5).toJson(), release()), host.inputs());
        assertEquals(TOKEN, viewer.token());
    }

    @Test
    public void theStopButtonEndsTheSessionOnTheHost() throws Exception {
        Viewer<String> viewer = viewer(TOKEN, "en");
        viewer.resume();
        until("a picture", () -> !screen.shown.isEmpty());
        viewer.stopRemote();
        assertEquals("", viewer.token());
        assertFalse(viewer.active());
        assertEquals(Texts.ENGLISH.stopped, screen.statuses.get(screen.statuses.size() - 1));
        assertEquals(1, screen.cleared);
        until("the stop", () -> !host.matching("POST /stop").isEmpty());
        ended(viewer);
        List<String> posts = host.matching("POST");
        assertEquals(Arrays.asList("POST /input " + TOKEN + " " + release(), "POST /stop " + TOKEN + " "), posts);
        // Nothing more until the PC starts a new session.
        viewer.resume();
        viewer.key("tab");
        assertEquals(Texts.ENGLISH.noSession, screen.statuses.get(screen.statuses.size() - 1));
        Thread.sleep(50);
        assertEquals(posts, host.matching("POST"));
    }

    @Test
    public void aNewLaunchTakesItsTokenAndRebuildsForAnotherLanguage() throws Exception {
        Viewer<String> viewer = viewer(TOKEN, "en");
        viewer.resume();
        until("a picture", () -> !screen.shown.isEmpty());
        Thread first = viewer.frameThread();

        assertFalse(viewer.relaunch(new Launch(OTHER, "en")));
        first.join(5000);
        assertFalse(first.isAlive());
        assertTrue(viewer.active());
        assertEquals(OTHER, viewer.token());
        int before = host.calls.size();
        until("a picture for the new token", () -> host.calls.stream().skip(before)
                .anyMatch(c -> c.equals("GET /frame " + OTHER + " -")));
        until("the title again", () -> Collections.frequency(screen.statuses, Texts.ENGLISH.title) == 2);

        assertTrue("another language rebuilds the screen", viewer.relaunch(new Launch(TOKEN, "id")));
        assertFalse(viewer.active());
        assertEquals(TOKEN, viewer.token());
        ended(viewer);

        assertFalse(viewer.relaunch(new Launch("bad token", "en")));
        assertFalse(viewer.active());
        assertEquals(Texts.ENGLISH.noSession, screen.statuses.get(screen.statuses.size() - 1));
    }

    @Test
    public void afterDestroyNothingIsSent() throws Exception {
        Viewer<String> viewer = viewer(TOKEN, "en");
        viewer.resume();
        until("a picture", () -> !screen.shown.isEmpty());
        viewer.pause();
        viewer.destroy();
        ended(viewer);
        assertEquals(1, screen.cleared);
        Thread.sleep(50); // a release the worker had already taken may still arrive
        int calls = host.calls.size();
        viewer.command(Command.key("tab"));
        viewer.stopRemote();
        Thread.sleep(100);
        screen.runUi();
        assertEquals(calls, host.calls.size());
    }
}
