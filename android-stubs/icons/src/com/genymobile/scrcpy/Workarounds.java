package com.genymobile.scrcpy;

// The scrcpy server's run-time set-up for app_process (server/src/main/java/com/genymobile/scrcpy/Workarounds.java):
// its ActivityThread, application info and application context.
public final class Workarounds {
    private Workarounds() { throw new RuntimeException("Stub!"); }

    public static void apply() { throw new RuntimeException("Stub!"); }
}
