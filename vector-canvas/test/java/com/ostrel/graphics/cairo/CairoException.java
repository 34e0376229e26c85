package com.ostrel.graphics.cairo;

/** A failed cairo status. */
public class CairoException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    public CairoException(String message) {
        super(message);
    }
}
