// An interpreter error thrown to Java: the event type (Type, Code), the first message line as the
// message, and all the message lines in Stack (null when there are none).
package com.qor.kalo;

public class Kaloexception extends Exception {
  public int Type;
  public int Code;
  public String[] Stack;

  public Kaloexception(String message) {
    super(message);
  }
}
