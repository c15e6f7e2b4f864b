package app.calvorinth.desktopmirror;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

import java.nio.charset.StandardCharsets;
import org.junit.Test;

public class CommandTest {
    @Test
    public void commandsAsTheHostReadsThem() {
        Object[][] cases = {
            {Command.at("move", 0.5, 0.25), "{\"action\":\"move\",\"x\":0.5,\"y\":0.25}"},
            {Command.at("click", 0, 1), "{\"action\":\"click\",\"x\":0,\"y\":1}"},
            {Command.at("down", 0.1, 0.9), "{\"action\":\"down\",\"x\":0.1,\"y\":0.9}"},
            {Command.at("right", 1e-5, 0.999), "{\"action\":\"right\",\"x\":1.0E-5,\"y\":0.999}"},
            // positions are fractions of the picture: kept within 0..1, and never NaN or infinite
            {Command.at("up", -0.2, 1.5), "{\"action\":\"up\",\"x\":0,\"y\":1}"},
            {Command.at("move", Double.NaN, Double.POSITIVE_INFINITY), "{\"action\":\"move\",\"x\":0,\"y\":1}"},
            {Command.scroll(0.5, 0.5, 1), "{\"action\":\"scroll\",\"x\":0.5,\"y\":0.5,\"delta\":1}"},
            {Command.scroll(0.5, 0.5, -1), "{\"action\":\"scroll\",\"x\":0.5,\"y\":0.5,\"delta\":-1}"},
            // "delta" only when it is not 0
            {Command.scroll(0.5, 0.5, 0), "{\"action\":\"scroll\",\"x\":0.5,\"y\":0.5}"},
            {Command.key("ctrl+a"), "{\"action\":\"key\",\"x\":0,\"y\":0,\"key\":\"ctrl+a\"}"},
            {Command.text("hello"), "{\"action\":\"text\",\"x\":0,\"y\":0,\"text\":\"hello\"}"},
            {Command.text(""), "{\"action\":\"text\",\"x\":0,\"y\":0,\"text\":\"\"}"},
            {Command.text("say \"hi\" \\ bye"), "{\"action\":\"text\",\"x\":0,\"y\":0,\"text\":\"say \\\"hi\\\" \\\\ bye\"}"},
            {Command.text("a\nb\tc\u0001\u001f"), "{\"action\":\"text\",\"x\":0,\"y\":0,\"text\":\"a\\u000ab\\u0009c\\u0001\\u001f\"}"},
            {Command.text("é€😀/<>"), "{\"action\":\"text\",\"x\":0,\"y\":0,\"text\":\"é€😀/<>\"}"},
            // a lone surrogate cannot go out as UTF-8: it travels escaped
            {Command.text("a\ud83d"), "{\"action\":\"text\",\"x\":0,\"y\":0,\"text\":\"a\\ud83d\"}"},
            {Command.text("\ude00b"), "{\"action\":\"text\",\"x\":0,\"y\":0,\"text\":\"\\ude00b\"}"},
            {Command.release(), "{\"action\":\"release\",\"x\":0,\"y\":0}"},
            {Command.bareRelease(), "{\"action\":\"release\"}"},
        };
        for (Object[] c : cases) {
            Command command = (Command) c[0];
            assertEquals((String) c[1], command.toJson());
            assertArrayEquals((String) c[1], ((String) c[1]).getBytes(StandardCharsets.UTF_8), command.body());
        }
    }

    @Test
    public void onlyMovesCountAsMoves() {
        assertTrue(Command.at("move", 0, 0).isMove());
        for (Command other : new Command[] {Command.at("click", 0, 0), Command.at("down", 0, 0), Command.scroll(0, 0, 1),
                Command.key("tab"), Command.text("move"), Command.release()}) {
            assertFalse(other.toJson(), other.isMove());
        }
    }
}
