package app.calvorinth.desktopmirror;

import static org.junit.Assert.assertEquals;

import org.junit.Test;

public class LaunchTest {
    @Test
    public void onlyAWellFormedTokenIsAccepted() {
        String base = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
        Object[][] cases = {
            // the token as the bridge makes it: 43 URL-safe Base64 characters
            {"Zx3_-Q9aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789", true},
            {base.substring(0, 32), true},
            {(base + base).substring(0, 100), true},
            {base.substring(0, 31), false},
            {(base + base).substring(0, 101), false},
            {base.substring(0, 40) + "+", false},
            {base.substring(0, 40) + "/", false},
            {base.substring(0, 40) + "=", false},
            {base.substring(0, 40) + "\n", false},
            {" " + base.substring(0, 40), false},
            {base.substring(0, 20) + " " + base.substring(20, 40), false},
            {base.substring(0, 40) + "é", false},
            {"", false},
            {null, false},
        };
        for (Object[] c : cases) {
            String session = (String) c[0];
            boolean accepted = (Boolean) c[1];
            assertEquals(String.valueOf(session), accepted ? session : "", new Launch(session, "en").token);
        }
    }
}
