// An interpreter instance in this Java VM. The natives live in javalink; every failure is thrown
// as a Kaloexception. An instance is named by the environment number KaloStart returns.
package com.qor.kalo;

public class Kalointerp {
  static {
    System.loadLibrary("javalink");
  }

  /** The environment this object stands for (0 until KaloStart). */
  public final int KaloEnv;

  public Kalointerp(int env) {
    KaloEnv = env;
  }

  public native int KaloStart(String[] args) throws Kaloexception;
  public native int KaloStart() throws Kaloexception;
  public native void KaloStop(int env) throws Kaloexception;
  public native boolean KaloIsInterruptPending(int env) throws Kaloexception;
  public native Kaloobject KaloExecute(int env, Kaloobject expression) throws Kaloexception;
  public native Kaloobject KaloExecute(int env, Kaloobject function, Kaloobject right) throws Kaloexception;
  public native Kaloobject KaloExecute(int env, Kaloobject left, Kaloobject function, Kaloobject right) throws Kaloexception;
}
