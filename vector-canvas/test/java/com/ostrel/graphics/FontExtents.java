package com.ostrel.graphics;

public final class FontExtents {
    public final double ascent, descent, height, maxXAdvance, maxYAdvance;

    public FontExtents(double ascent, double descent, double height, double maxXAdvance, double maxYAdvance) {
        this.ascent = ascent;
        this.descent = descent;
        this.height = height;
        this.maxXAdvance = maxXAdvance;
        this.maxYAdvance = maxYAdvance;
    }
}
