package android.util;

public interface AttributeSet {
    int getAttributeResourceValue(String namespace, String attribute, int defaultValue);
}
