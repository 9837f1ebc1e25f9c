// An interpreter value as the bytes of its CDR.
package com.qor.kalo;

public class Kalocdr {
  public byte[] Cdr;
}
