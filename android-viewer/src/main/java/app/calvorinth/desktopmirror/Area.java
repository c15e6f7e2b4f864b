package app.calvorinth.desktopmirror;

/** Where the picture is drawn in the view, in pixels. */
final class Area {
    static final Area EMPTY = new Area(0, 0, 0, 0);

    final float left;
    final float top;
    final float width;
    final float height;

    Area(float left, float top, float width, float height) {
        this.left = left;
        this.top = top;
        this.width = width;
        this.height = height;
    }

    /** The picture scaled to fit the view, as large as fits and centred both ways. */
    static Area fit(int viewWidth, int viewHeight, int pictureWidth, int pictureHeight) {
        if (viewWidth <= 0 || viewHeight <= 0 || pictureWidth <= 0 || pictureHeight <= 0) return EMPTY;
        float scale = Math.min((float) viewWidth / pictureWidth, (float) viewHeight / pictureHeight);
        float width = pictureWidth * scale;
        float height = pictureHeight * scale;
        return new Area((viewWidth - width) / 2, (viewHeight - height) / 2, width, height);
    }

    boolean isEmpty() {
        return !(width > 0 && height > 0);
    }

    boolean contains(float x, float y) {
        return x >= left && x < left + width && y >= top && y < top + height;
    }

    float right() {
        return left + width;
    }

    float bottom() {
        return top + height;
    }

    double fractionX(float x) {
        return Command.clamp((x - left) / width);
    }

    double fractionY(float y) {
        return Command.clamp((y - top) / height);
    }
}
