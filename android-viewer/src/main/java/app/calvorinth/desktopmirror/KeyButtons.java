package app.calvorinth.desktopmirror;

/** The row of key buttons, left to right: the label shown and the key name the host knows. */
final class KeyButtons {
    static final String[] LABELS = {
        "Esc", "Tab", "Enter", "⌫", "Ctrl+A", "Ctrl+C", "Ctrl+V", "Alt+Tab", "Win", "←", "↑", "↓", "→", "Del",
    };
    static final String[] KEYS = {
        "escape", "tab", "enter", "backspace", "ctrl+a", "ctrl+c", "ctrl+v", "alt+tab", "win", "left", "up", "down",
        "right", "delete",
    };

    private KeyButtons() {}
}
