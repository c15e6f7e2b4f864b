package org.xmlpull.v1;

import java.io.IOException;

public interface XmlPullParser {
    int END_DOCUMENT = 1;
    int START_TAG = 2;

    int next() throws XmlPullParserException, IOException;

    String getName();
}
