package app.calvorinth.desktopmirror;

/** The viewer's texts in one language: Indonesian when the launch asked for "id", else English. */
final class Texts {
    static final String TITLE = "Calvorinth · Mirror Desktop Screen";

    final String[] modes;
    final String disconnect;
    final String hint;
    final String send;
    final String help;
    final String noSession;
    final String connecting;
    final String title = TITLE;
    final String lost;
    final String inputFailed;
    final String tooLong;
    final String stopped;

    static final Texts INDONESIAN = new Texts(
            new String[] {"Sentuh", "Seret", "Gulir"},
            "Putuskan",
            "Ketik teks untuk PC",
            "Kirim",
            "Sentuh: klik · tahan: klik kanan · 2 jari: gulir. Pilih Seret untuk drag.",
            "Klik Mirror Desktop Screen di PC, lalu pilih Buka di HP.",
            "Menghubungkan desktop…",
            "Koneksi terputus. Buka kembali sesi dari PC.",
            "Input ditolak Windows atau koneksi terputus.",
            "Maksimal 2000 karakter.",
            "Sesi dihentikan. Mulai lagi dari PC.");

    static final Texts ENGLISH = new Texts(
            new String[] {"Touch", "Drag", "Scroll"},
            "Disconnect",
            "Type text for PC",
            "Send",
            "Touch: click · hold: right click · 2 fingers: scroll. Select Drag to drag.",
            "Click Mirror Desktop Screen on the PC, then Open on phone.",
            "Connecting to desktop…",
            "Disconnected. Open a new session from the PC.",
            "Windows rejected input or the connection was lost.",
            "Maximum 2000 characters.",
            "Session stopped. Start again from the PC.");

    private Texts(String[] modes, String disconnect, String hint, String send, String help, String noSession,
            String connecting, String lost, String inputFailed, String tooLong, String stopped) {
        this.modes = modes;
        this.disconnect = disconnect;
        this.hint = hint;
        this.send = send;
        this.help = help;
        this.noSession = noSession;
        this.connecting = connecting;
        this.lost = lost;
        this.inputFailed = inputFailed;
        this.tooLong = tooLong;
        this.stopped = stopped;
    }

    static Texts of(boolean indonesian) {
        return indonesian ? INDONESIAN : ENGLISH;
    }

    /** The mode selector's entries, a fresh copy for an adapter to hold. */
    String[] modeNames() {
        return modes.clone();
    }
}
