// Diagnostics of the bridge: a labelled value written to standard error.
package com.qor.kalo;

public class Kalodebug {
  public static native void KaloDumpObject(String label, int value);
}
