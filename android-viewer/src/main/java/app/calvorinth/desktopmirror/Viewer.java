package app.calvorinth.desktopmirror;

import java.io.IOException;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * The viewer's session: the frame loop that fetches pictures from the desktop host, the commands
 * sent to it on the control worker, and start, stop and the phone-side end of a session. Methods
 * without a thread named run on the UI thread; the screen is only touched there.
 *
 * @param <P> the decoded picture type (Bitmap on the phone)
 */
final class Viewer<P> implements Gestures.Target {
    static final String FRAME_THREAD = "Calvorinth-frames";
    static final int MAX_TEXT = 2000;
    static final int FAILURES_TO_END = 3;
    static final long PENDING_WAIT_MS = 30;
    static final long FRAME_PAUSE_MS = 100;
    static final long RETRY_MS = 500;
    /** A move is dropped while more than this many commands wait. */
    static final int MOVE_BACKLOG = 2;
    /** Pictures are at most 1600x900; anything beyond 4096x4096 pixels is not decoded at all. */
    static final long MAX_PICTURE_PIXELS = 4096L * 4096L;

    /** What the viewer needs from the screen and the platform. */
    interface Screen<P> {
        /** Runs `task` on the UI thread. */
        void onUi(Runnable task);

        /** The picture in `bytes`, or null when they are not one. Called on the frame thread. */
        P decode(byte[] bytes);

        /** Shows `picture` in place of the one shown, which is freed. */
        void show(P picture);

        void free(P picture);

        /** Removes the picture shown. */
        void clear();

        void status(String text);
    }

    /** Waiting between frame requests; a test may count instead of sleeping. */
    interface Sleeper {
        void sleep(long ms) throws InterruptedException;
    }

    final Texts texts;
    final boolean indonesian;
    private final HostLink host;
    private final Screen<P> screen;
    private final Sleeper sleeper;
    private final ControlQueue controls = new ControlQueue();
    private final Object transitions = new Object();

    private volatile String token;
    private volatile boolean running;
    private volatile int generation;
    private volatile int mode = Gestures.TOUCH;
    private final AtomicBoolean pending = new AtomicBoolean();
    private int shownEpoch = -1;
    private volatile Thread frames;

    Viewer(HostLink host, Screen<P> screen, Sleeper sleeper, Launch launch) {
        this.host = host;
        this.screen = screen;
        this.sleeper = sleeper;
        this.token = launch.token;
        this.indonesian = launch.indonesian;
        this.texts = Texts.of(launch.indonesian);
    }

    /** Whether a picture of this size may be decoded; a size of 0 or less is no picture. */
    static boolean pictureSizeAllowed(int width, int height) {
        return width > 0 && height > 0 && (long) width * height <= MAX_PICTURE_PIXELS;
    }

    @Override
    public boolean active() {
        return running;
    }

    @Override
    public int mode() {
        return mode;
    }

    String token() {
        return token;
    }

    int generation() {
        return generation;
    }

    /** The frame thread started last, if any. */
    Thread frameThread() {
        return frames;
    }

    /** Start: on resume, and on a new launch in the same language. */
    void resume() {
        if (running) return;
        String current = token;
        if (current.isEmpty()) {
            screen.status(texts.noSession);
            return;
        }
        int g;
        synchronized (transitions) {
            running = true;
            g = ++generation;
        }
        screen.status(texts.connecting);
        Thread thread = new Thread(() -> frameLoop(g, current), FRAME_THREAD);
        thread.setDaemon(true);
        frames = thread;
        thread.start();
    }

    /** Stop: polling ends at the loop's next test, waiting commands are dropped, buttons released. */
    void pause() {
        synchronized (transitions) {
            running = false;
            generation++;
        }
        controls.dropWaiting();
        requestControl(Command.release(), false);
    }

    /** The stop button: this session ends on the host too. */
    void stopRemote() {
        String ending = token;
        pause();
        if (!ending.isEmpty()) {
            submit(() -> {
                try {
                    host.request("POST", "/stop", new byte[0], ending);
                } catch (IOException ignored) {
                    // the host ends on its own after its idle time
                }
            });
        }
        token = "";
        screen.status(texts.stopped);
        screen.clear();
    }

    /**
     * A new launch while the activity is shown. Returns true when it asks for the other language:
     * the activity is then rebuilt and reads the launch afresh.
     */
    boolean relaunch(Launch launch) {
        pause();
        token = launch.token;
        if (launch.indonesian != indonesian) return true;
        resume();
        return false;
    }

    /** The activity is gone: the worker stops at once, waiting tasks are dropped. */
    void destroy() {
        synchronized (transitions) {
            running = false;
            generation++;
        }
        controls.shutdown();
        screen.clear();
    }

    void selectMode(int selected) {
        mode = selected;
        command(Command.release());
    }

    void key(String name) {
        command(Command.key(name));
    }

    /** Typed text; returns whether it went out, so that the field may be emptied. */
    boolean sendText(String text) {
        if (text.length() > MAX_TEXT) {
            screen.status(texts.tooLong);
            return false;
        }
        if (text.isEmpty()) return false;
        return send(Command.text(text));
    }

    /** Sends a command while running; moves are dropped while the worker lags. */
    @Override
    public void command(Command command) {
        send(command);
    }

    private boolean send(Command command) {
        if (!running) return false;
        if (command.isMove() && controls.waiting() > MOVE_BACKLOG) return false;
        return requestControl(command, true);
    }

    /**
     * Queues the command with the token of this moment. A failure is shown when `report` is set;
     * the releases that end a session leave the status to the text that says why it ended.
     */
    private boolean requestControl(Command command, boolean report) {
        String current = token;
        if (current.isEmpty()) return false;
        byte[] body = command.body();
        submit(() -> {
            try {
                host.request("POST", "/input", body, current);
            } catch (IOException e) {
                if (report) screen.onUi(() -> screen.status(texts.inputFailed));
            }
        });
        return true;
    }

    /** Queues a control task; on overflow the queue is emptied and one release takes its place. */
    private void submit(Runnable task) {
        if (controls.offer(task)) return;
        controls.dropWaiting();
        byte[] release = Command.bareRelease().body();
        controls.offer(() -> {
            try {
                host.request("POST", "/input", release, token);
            } catch (IOException ignored) {
                // nothing more to do when even the release fails
            }
        });
    }

    int waitingCommands() {
        return controls.waiting();
    }

    /** The frame thread of generation `g`. */
    private void frameLoop(int g, String frameToken) {
        int failures = 0;
        try {
            while (running && generation == g) {
                P picture;
                try {
                    if (pending.get()) {
                        sleeper.sleep(PENDING_WAIT_MS);
                        continue;
                    }
                    byte[] bytes = host.request("GET", "/frame", null, frameToken);
                    picture = screen.decode(bytes);
                    if (picture == null) throw new IOException("Invalid frame");
                } catch (IOException | RuntimeException e) {
                    if (generation != g) return;
                    failures++;
                    if (failures >= FAILURES_TO_END) {
                        end(g);
                        return;
                    }
                    sleeper.sleep(RETRY_MS);
                    continue;
                }
                try {
                    pending.set(true);
                    final P shown = picture;
                    screen.onUi(() -> deliver(shown, g));
                    sleeper.sleep(FRAME_PAUSE_MS);
                    failures = 0;
                } catch (RuntimeException e) {
                    failures = 1;
                    if (generation != g) return;
                    sleeper.sleep(RETRY_MS);
                }
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /** Three picture requests failed in a row: the session ends on the phone. */
    private void end(int g) {
        synchronized (transitions) {
            if (generation != g) return;
            running = false;
        }
        requestControl(Command.release(), false);
        screen.onUi(() -> screen.status(texts.lost));
    }

    /** On the UI thread: a picture of generation `g` is shown only while that generation runs. */
    private void deliver(P picture, int g) {
        try {
            if (running && generation == g) {
                screen.show(picture);
                if (shownEpoch != g) {
                    shownEpoch = g;
                    screen.status(texts.title);
                }
            } else {
                screen.free(picture);
            }
        } finally {
            pending.set(false);
        }
    }
}
