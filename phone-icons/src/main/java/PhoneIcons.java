import app.calvorinth.icons.AndroidIconSource;
import app.calvorinth.icons.IconProgram;

/**
 * The phone icon program, started by the bridge as
 * {@code CLASSPATH=/data/local/tmp/phone-icons-v3.jar:/data/local/tmp/lumbrook-5.0.1.jar app_process / PhoneIcons ARGS}.
 */
public final class PhoneIcons {
    private PhoneIcons() {}

    public static void main(String[] args) {
        new IconProgram(new AndroidIconSource(), System.out).run(args);
        // app_process keeps the process alive for threads the framework started.
        System.exit(0);
    }
}
