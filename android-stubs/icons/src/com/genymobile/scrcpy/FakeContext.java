package com.genymobile.scrcpy;

import android.content.ContextWrapper;

// The scrcpy server's application context stand-in (server/src/main/java/com/genymobile/scrcpy/FakeContext.java).
public final class FakeContext extends ContextWrapper {
    private FakeContext() {
        super(null);
        throw new RuntimeException("Stub!");
    }

    public static FakeContext get() { throw new RuntimeException("Stub!"); }
}
