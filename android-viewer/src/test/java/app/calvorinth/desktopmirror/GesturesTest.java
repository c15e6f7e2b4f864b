package app.calvorinth.desktopmirror;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.junit.Test;

public class GesturesTest {
    // The picture drawn at (64, 32), 1024 by 512 pixels: x = (px - 64) / 1024 exactly.
    private static final Area AREA = new Area(64, 32, 1024, 512);
    private static final int D = Gestures.DOWN;
    private static final int U = Gestures.UP;
    private static final int M = Gestures.MOVE;
    private static final int C = Gestures.CANCEL;
    private static final int P = Gestures.POINTER_DOWN;
    private static final int PU = 6; // another finger lifted

    private static final class Recorder implements Gestures.Target {
        final List<String> sent = new ArrayList<>();
        boolean active = true;
        int mode;

        @Override
        public boolean active() {
            return active;
        }

        @Override
        public int mode() {
            return mode;
        }

        @Override
        public void command(Command command) {
            sent.add(command.toJson());
        }
    }

    private static String at(String action, double x, double y) {
        return Command.at(action, x, y).toJson();
    }

    private static String wheel(double x, double y, int delta) {
        return Command.scroll(x, y, delta).toJson();
    }

    /** A gesture: the mode, its events as {action, px, py, time}, and the commands it must send. */
    private static final class Case {
        final String name;
        final int mode;
        final float[][] events;
        final String[] expected;

        Case(String name, int mode, float[][] events, String... expected) {
            this.name = name;
            this.mode = mode;
            this.events = events;
            this.expected = expected;
        }
    }

    private static float[] e(int action, float px, float py, long time) {
        return new float[] {action, px, py, time};
    }

    private static final Case[] CASES = {
        new Case("a tap clicks where it lifts", Gestures.TOUCH,
                new float[][] {e(D, 576, 288, 1000), e(U, 576, 288, 1100)}, at("click", 0.5, 0.5)),
        new Case("held 550 ms still clicks", Gestures.TOUCH,
                new float[][] {e(D, 576, 288, 1000), e(U, 576, 288, 1550)}, at("click", 0.5, 0.5)),
        new Case("held 551 ms right-clicks", Gestures.TOUCH,
                new float[][] {e(D, 320, 160, 1000), e(U, 320, 160, 1551)}, at("right", 0.25, 0.25)),
        new Case("a finger that wanders 11 pixels moves the pointer and does not click", Gestures.TOUCH,
                new float[][] {e(D, 576, 288, 1000), e(M, 587, 288, 1040), e(U, 587, 288, 1100)},
                at("move", 523 / 1024.0, 0.5)),
        new Case("10 pixels (|dx| + |dy|) is still a tap", Gestures.TOUCH,
                new float[][] {e(D, 576, 288, 1000), e(M, 582, 292, 1040), e(U, 582, 292, 1100)},
                at("move", 518 / 1024.0, 260 / 512.0), at("click", 518 / 1024.0, 260 / 512.0)),
        new Case("moves are thinned to one per more than 32 ms", Gestures.TOUCH,
                new float[][] {e(D, 576, 288, 1000), e(M, 600, 288, 1001), e(M, 610, 288, 1033),
                    e(M, 620, 288, 1034), e(M, 630, 288, 1067), e(U, 630, 288, 1070)},
                at("move", 536 / 1024.0, 0.5), at("move", 556 / 1024.0, 0.5), at("move", 566 / 1024.0, 0.5)),
        new Case("two fingers in Touch mode scroll and never click", Gestures.TOUCH,
                new float[][] {e(D, 576, 288, 1000), e(P, 576, 290, 1010), e(M, 576, 308, 1020),
                    e(M, 576, 309, 1030), e(M, 576, 280, 1040), e(PU, 576, 280, 1050), e(U, 576, 280, 1060)},
                wheel(0.5, 277 / 512.0, 1), wheel(0.5, 248 / 512.0, -1)),
        new Case("Scroll mode turns the wheel once more than 18 pixels are covered", Gestures.SCROLL,
                new float[][] {e(D, 576, 288, 1000), e(M, 576, 306, 1010), e(M, 576, 307, 1020),
                    e(M, 576, 320, 1030), e(M, 576, 325, 1040), e(M, 576, 326, 1045), e(M, 576, 280, 1050),
                    e(U, 576, 280, 1100)},
                wheel(0.5, 275 / 512.0, 1), wheel(0.5, 294 / 512.0, 1), wheel(0.5, 248 / 512.0, -1)),
        new Case("a short touch in Scroll mode does not click", Gestures.SCROLL,
                new float[][] {e(D, 576, 288, 1000), e(U, 576, 288, 1050)}),
        new Case("Drag mode presses, drags and releases", Gestures.DRAG,
                new float[][] {e(D, 320, 160, 1000), e(M, 576, 288, 1100), e(U, 832, 416, 1200)},
                at("down", 0.25, 0.25), at("move", 0.5, 0.5), at("up", 0.75, 0.75)),
        new Case("a tap in Drag mode is a press and a release, not a click", Gestures.DRAG,
                new float[][] {e(D, 576, 288, 1000), e(U, 576, 288, 1900)}, at("down", 0.5, 0.5), at("up", 0.5, 0.5)),
        new Case("in Drag mode a second finger releases the button before scrolling", Gestures.DRAG,
                new float[][] {e(D, 576, 288, 1000), e(P, 576, 300, 1010), e(M, 576, 330, 1020), e(U, 576, 330, 1100)},
                at("down", 0.5, 0.5), at("up", 0.5, 268 / 512.0), wheel(0.5, 298 / 512.0, 1)),
        new Case("a cancelled touch does not click", Gestures.TOUCH,
                new float[][] {e(D, 576, 288, 1000), e(C, 576, 288, 1100)}),
        new Case("a cancelled drag still releases the button", Gestures.DRAG,
                new float[][] {e(D, 576, 288, 1000), e(C, 600, 288, 1100)},
                at("down", 0.5, 0.5), at("up", 536 / 1024.0, 0.5)),
        new Case("positions past the picture's edges are clamped", Gestures.DRAG,
                new float[][] {e(D, 1087, 543, 1000), e(M, 2000, 900, 1100), e(U, 0, 0, 1200)},
                at("down", 1023 / 1024.0, 511 / 512.0), at("move", 1, 1), at("up", 0, 0)),
        new Case("a touch that starts beside the picture is not taken", Gestures.TOUCH,
                new float[][] {e(D, 20, 288, 1000)}),
        new Case("one past the right edge is beside it", Gestures.DRAG,
                new float[][] {e(D, 1088, 288, 1000)}),
    };

    @Test
    public void gesturesSendTheirCommands() {
        for (Case c : CASES) {
            Recorder target = new Recorder();
            target.mode = c.mode;
            Gestures gestures = new Gestures(target);
            for (float[] event : c.events) {
                gestures.onTouch((int) event[0], event[1], event[2], (long) event[3], AREA);
            }
            assertEquals(c.name, Arrays.asList(c.expected), target.sent);
        }
    }

    @Test
    public void whatIsTakenAndClaimed() {
        Recorder target = new Recorder();
        Gestures gestures = new Gestures(target);
        assertEquals(Gestures.Result.CLAIMED, gestures.onTouch(D, 576, 288, 1000, AREA));
        assertEquals(Gestures.Result.TAKEN, gestures.onTouch(M, 577, 288, 1010, AREA));
        assertEquals(Gestures.Result.TAKEN, gestures.onTouch(U, 577, 288, 1020, AREA));
        assertEquals(Gestures.Result.IGNORED, gestures.onTouch(D, 63, 288, 1100, AREA));
        assertEquals(Gestures.Result.IGNORED, gestures.onTouch(D, 576, 544, 1100, AREA));
    }

    @Test
    public void withoutASessionOrPictureTouchesAreTakenAndNothingIsSent() {
        Object[][] cases = {{false, AREA}, {true, Area.EMPTY}, {true, new Area(10, 10, 0, 100)}};
        for (Object[] c : cases) {
            Recorder target = new Recorder();
            target.active = (Boolean) c[0];
            target.mode = Gestures.DRAG;
            Gestures gestures = new Gestures(target);
            Area area = (Area) c[1];
            for (int action : new int[] {D, P, M, U, C}) {
                assertEquals(Gestures.Result.TAKEN, gestures.onTouch(action, 576, 288, 1000, area));
            }
            assertTrue(target.sent.toString(), target.sent.isEmpty());
        }
    }

    @Test
    public void thePictureFitsTheViewCentred() {
        Object[][] cases = {
            // view w, h, picture w, h -> left, top, width, height
            {1000, 500, 1600, 900, 55.55556f, 0f, 888.8889f, 500f},
            {1080, 1600, 1600, 900, 0f, 496.25f, 1080f, 607.5f},
            {800, 450, 1600, 900, 0f, 0f, 800f, 450f},
            {400, 1000, 200, 100, 0f, 400f, 400f, 200f},
            {0, 500, 1600, 900, 0f, 0f, 0f, 0f},
            {1000, 500, 0, 900, 0f, 0f, 0f, 0f},
        };
        for (Object[] c : cases) {
            Area area = Area.fit((Integer) c[0], (Integer) c[1], (Integer) c[2], (Integer) c[3]);
            String name = Arrays.toString(c);
            assertEquals(name, (Float) c[4], area.left, 0.001f);
            assertEquals(name, (Float) c[5], area.top, 0.001f);
            assertEquals(name, (Float) c[6], area.width, 0.001f);
            assertEquals(name, (Float) c[7], area.height, 0.001f);
            assertEquals(name, (Float) c[6] == 0f, area.isEmpty());
        }
    }
}
