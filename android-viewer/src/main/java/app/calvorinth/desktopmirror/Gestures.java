package app.calvorinth.desktopmirror;

/**
 * Turns the touches on the picture into the host's pointer commands. In Touch mode a tap clicks, a
 * long press right-clicks and a moving finger moves the pointer; in Drag mode the finger presses,
 * drags and releases the left button; in Scroll mode, and with two fingers in any mode, vertical
 * movement turns the wheel.
 */
final class Gestures {
    // MotionEvent's masked actions.
    static final int DOWN = 0;
    static final int UP = 1;
    static final int MOVE = 2;
    static final int CANCEL = 3;
    static final int POINTER_DOWN = 5;

    static final int TOUCH = 0;
    static final int DRAG = 1;
    static final int SCROLL = 2;

    /** Beyond this many pixels (|dx| + |dy|) a finger has moved and no longer taps. */
    static final float TAP_SLOP = 10;
    /** One wheel step per this many pixels of vertical movement. */
    static final float SCROLL_STEP = 18;
    /** At most one pointer move per this many milliseconds of touch time. */
    static final long MOVE_INTERVAL_MS = 32;
    /** A press held longer than this is a right click. */
    static final long LONG_PRESS_MS = 550;

    enum Result {
        /** Not taken: the touch belongs to someone else. */
        IGNORED,
        TAKEN,
        /** Taken, and the parent must not intercept the rest of the gesture. */
        CLAIMED,
    }

    /** Where commands go, and what the session is like at the moment of the touch. */
    interface Target {
        boolean active();

        int mode();

        void command(Command command);
    }

    private final Target target;
    float downX;
    float downY;
    float lastY;
    long downAt;
    long lastMove;
    boolean moved;
    boolean scroll;
    boolean dragging;

    Gestures(Target target) {
        this.target = target;
    }

    /**
     * One touch event: its masked action, the first finger's position in pixels, its event time,
     * and where the picture is (EMPTY without one).
     */
    Result onTouch(int action, float px, float py, long time, Area area) {
        if (!target.active() || area.isEmpty()) return Result.TAKEN;
        double x = area.fractionX(px);
        double y = area.fractionY(py);
        switch (action) {
            case DOWN: {
                if (!area.contains(px, py)) return Result.IGNORED;
                int mode = target.mode();
                downX = px;
                downY = py;
                lastY = py;
                downAt = time;
                moved = false;
                scroll = mode == SCROLL;
                dragging = mode == DRAG;
                if (dragging) target.command(Command.at("down", x, y));
                return Result.CLAIMED;
            }
            case POINTER_DOWN:
                scroll = true;
                if (dragging) {
                    target.command(Command.at("up", x, y));
                    dragging = false;
                }
                lastY = py;
                return Result.TAKEN;
            case MOVE:
                if (Math.abs(px - downX) + Math.abs(py - downY) > TAP_SLOP) moved = true;
                if (scroll) {
                    float dy = py - lastY;
                    if (Math.abs(dy) > SCROLL_STEP) {
                        target.command(Command.scroll(x, y, dy > 0 ? 1 : -1));
                        lastY = py;
                    }
                } else if (time - lastMove > MOVE_INTERVAL_MS) {
                    target.command(Command.at("move", x, y));
                    lastMove = time;
                }
                return Result.TAKEN;
            case UP:
            case CANCEL:
                if (dragging) {
                    target.command(Command.at("up", x, y));
                } else if (action == UP && !scroll && !moved) {
                    target.command(Command.at(time - downAt > LONG_PRESS_MS ? "right" : "click", x, y));
                }
                dragging = false;
                return Result.TAKEN;
            default:
                return Result.TAKEN;
        }
    }
}
