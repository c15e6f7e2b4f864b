package android.content.res;

import java.io.IOException;

public final class AssetManager implements AutoCloseable {
    private AssetManager() { throw new RuntimeException("Stub!"); }

    public XmlResourceParser openXmlResourceParser(int cookie, String fileName) throws IOException { throw new RuntimeException("Stub!"); }

    @Override
    public void close() { throw new RuntimeException("Stub!"); }
}
