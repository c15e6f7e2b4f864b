package android.content.pm;

public class ApplicationInfo extends PackageItemInfo {
    public int theme;
    public String sourceDir;
    public String[] splitSourceDirs;

    public ApplicationInfo() { throw new RuntimeException("Stub!"); }
}
