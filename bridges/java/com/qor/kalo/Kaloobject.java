// An interpreter object held from Java: ObjData names its native holder, which owns one
// reference to the object until KaloFree.
package com.qor.kalo;

public class Kaloobject {
  public int ObjData;

  public Kaloobject(int objData, Kalointerp interp) {
    ObjData = objData;
  }

  public static native int KaloCreate(Kalointerp interp, int env, boolean value) throws Kaloexception;
  public static native int KaloCreate(Kalointerp interp, int env, byte value) throws Kaloexception;
  public static native int KaloCreate(Kalointerp interp, int env, char value) throws Kaloexception;
  public static native int KaloCreate(Kalointerp interp, int env, double value) throws Kaloexception;
  public static native int KaloCreate(Kalointerp interp, int env, float value) throws Kaloexception;
  public static native int KaloCreate(Kalointerp interp, int env, int value) throws Kaloexception;
  public static native int KaloCreate(Kalointerp interp, int env, long value) throws Kaloexception;
  public static native int KaloCreate(Kalointerp interp, int env, short value) throws Kaloexception;
  public static native int KaloCreate(Kalointerp interp, int env, String value) throws Kaloexception;
  public static native int KaloCreate(Kalointerp interp, int env, Object value, String type) throws Kaloexception;
  public static native int KaloCreate(Kalointerp interp, int env, Object value, boolean global) throws Kaloexception;
  public static native int KaloCreate(Kalointerp interp, int env, Kalocdr value) throws Kaloexception;

  public static native boolean booleanKaloCoerce(int objData) throws Kaloexception;
  public static native byte byteKaloCoerce(int objData) throws Kaloexception;
  public static native char charKaloCoerce(int objData) throws Kaloexception;
  public static native double doubleKaloCoerce(int objData) throws Kaloexception;
  public static native float floatKaloCoerce(int objData) throws Kaloexception;
  public static native int intKaloCoerce(int objData) throws Kaloexception;
  public static native long longKaloCoerce(int objData) throws Kaloexception;
  public static native short shortKaloCoerce(int objData) throws Kaloexception;
  public static native String stringKaloCoerce(int objData) throws Kaloexception;
  public static native boolean[] booleanarrayKaloCoerce(int objData) throws Kaloexception;
  public static native byte[] bytearrayKaloCoerce(int objData) throws Kaloexception;
  public static native char[] chararrayKaloCoerce(int objData) throws Kaloexception;
  public static native double[] doublearrayKaloCoerce(int objData) throws Kaloexception;
  public static native float[] floatarrayKaloCoerce(int objData) throws Kaloexception;
  public static native int[] intarrayKaloCoerce(int objData) throws Kaloexception;
  public static native long[] longarrayKaloCoerce(int objData) throws Kaloexception;
  public static native short[] shortarrayKaloCoerce(int objData) throws Kaloexception;
  public static native String[] stringarrayKaloCoerce(int objData) throws Kaloexception;
  public static native byte[] cdrKaloCoerce(int objData) throws Kaloexception;

  public static native int KaloType(int objData) throws Kaloexception;
  public static native int KaloRank(int objData) throws Kaloexception;
  public static native int[] KaloShape(int objData) throws Kaloexception;
  public static native boolean KaloCheckObjData(int objData);
  public static native void KaloFree(int objData) throws Kaloexception;
}
